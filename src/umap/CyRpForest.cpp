#include "umap/CyRpForest.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace umap {

namespace {

constexpr float kTieMargin = 1.1920928955078125e-7f;
// Far beyond log2 of any event count: only reached when points keep tying.
constexpr int kMaxDepth = 100;

struct Task
{
    int node;
    int begin;
    int end;
    int depth;
};

} // namespace

void CyRpForest::build(const float* data, int rows, int dims, const RpForestOptions& options,
                       CyUmapRandom& random)
{
    const int nTrees = options.trees;
    *this = CyRpForest();
    mDims = dims;
    if (!data || rows <= 0 || dims <= 0 || nTrees <= 0)
        return;
    const int leafSize = std::max(options.leafSize, 1);
    mIndices.resize(static_cast<size_t>(rows) * static_cast<size_t>(nTrees));
    std::vector<unsigned char> sides(static_cast<size_t>(rows));
    std::vector<int> scratch(static_cast<size_t>(rows));
    std::vector<float> normal(static_cast<size_t>(dims));
    std::vector<Task> stack;

    const auto newNode = [this]() {
        mLeft.push_back(-1);
        mRight.push_back(-1);
        mOffsets.push_back(0.0f);
        mNormalStart.push_back(-1);
        return static_cast<int>(mLeft.size()) - 1;
    };

    for (int tree = 0; tree < nTrees; ++tree) {
        const int base = tree * rows;
        std::iota(mIndices.begin() + base, mIndices.begin() + base + rows, 0);
        const int root = newNode();
        mRoots.push_back(root);
        stack.push_back({root, base, base + rows, 0});
        while (!stack.empty()) {
            const Task task = stack.back();
            stack.pop_back();
            const int count = task.end - task.begin;
            int* indices = mIndices.data() + task.begin;
            if (count <= leafSize || task.depth >= kMaxDepth) {
                mRight[static_cast<size_t>(task.node)] = static_cast<int>(mLeafBegin.size());
                mLeafBegin.push_back(task.begin);
                mLeafEnd.push_back(task.end);
                continue;
            }
            const int first = random.below(count);
            const int second = (first + 1 + random.below(count - 1)) % count;
            const float* a = data + static_cast<size_t>(indices[first]) * static_cast<size_t>(dims);
            const float* b = data + static_cast<size_t>(indices[second]) * static_cast<size_t>(dims);
            float offset = 0.0f;
            for (int d = 0; d < dims; ++d) {
                normal[static_cast<size_t>(d)] = a[d] - b[d];
                offset -= normal[static_cast<size_t>(d)] * (a[d] + b[d]) * 0.5f;
            }
            int leftCount = 0;
            for (int i = 0; i < count; ++i) {
                const float* point = data + static_cast<size_t>(indices[i]) * static_cast<size_t>(dims);
                float margin = offset;
                for (int d = 0; d < dims; ++d)
                    margin += normal[static_cast<size_t>(d)] * point[d];
                const unsigned char right = std::fabs(margin) < kTieMargin
                                                ? static_cast<unsigned char>(random.next() & 1u)
                                                : margin < 0;
                sides[static_cast<size_t>(i)] = right;
                leftCount += right ? 0 : 1;
            }
            // A hyperplane that separates nothing (all points on one side) is replaced by
            // an even split, so that every node shrinks.
            if (leftCount == 0 || leftCount == count) {
                for (int i = 0; i < count; ++i)
                    sides[static_cast<size_t>(i)] = static_cast<unsigned char>(i & 1);
                leftCount = (count + 1) / 2;
            }
            int left = 0;
            int right = leftCount;
            for (int i = 0; i < count; ++i)
                scratch[static_cast<size_t>(sides[static_cast<size_t>(i)] ? right++ : left++)] = indices[i];
            std::copy(scratch.begin(), scratch.begin() + count, indices);

            mOffsets[static_cast<size_t>(task.node)] = offset;
            const size_t normalStart = mNormals.size();
            mNormals.insert(mNormals.end(), normal.begin(), normal.end());
            const int leftNode = newNode();
            const int rightNode = newNode();
            mLeft[static_cast<size_t>(task.node)] = leftNode;
            mRight[static_cast<size_t>(task.node)] = rightNode;
            mNormalStart[static_cast<size_t>(task.node)] = static_cast<long long>(normalStart);
            stack.push_back({rightNode, task.begin + leftCount, task.end, task.depth + 1});
            stack.push_back({leftNode, task.begin, task.begin + leftCount, task.depth + 1});
        }
    }
}

const int* CyRpForest::leaf(int index, int& count) const
{
    if (index < 0 || index >= leafCount()) {
        count = 0;
        return nullptr;
    }
    count = mLeafEnd[static_cast<size_t>(index)] - mLeafBegin[static_cast<size_t>(index)];
    return mIndices.data() + mLeafBegin[static_cast<size_t>(index)];
}

int CyRpForest::side(int node, const float* point, CyUmapRandom& random) const
{
    const float* normal = mNormals.data() + mNormalStart[static_cast<size_t>(node)];
    float margin = mOffsets[static_cast<size_t>(node)];
    for (int d = 0; d < mDims; ++d)
        margin += normal[d] * point[d];
    if (std::fabs(margin) < kTieMargin)
        return static_cast<int>(random.next() & 1u);
    return margin < 0 ? 1 : 0;
}

int CyRpForest::leafOf(int tree, const float* point, CyUmapRandom& random) const
{
    if (tree < 0 || tree >= trees() || !point)
        return -1;
    int node = mRoots[static_cast<size_t>(tree)];
    while (mLeft[static_cast<size_t>(node)] >= 0)
        node = side(node, point, random) == 0 ? mLeft[static_cast<size_t>(node)]
                                              : mRight[static_cast<size_t>(node)];
    return mRight[static_cast<size_t>(node)];
}

} // namespace umap
