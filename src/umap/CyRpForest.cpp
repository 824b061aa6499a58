/*
 * Builds a forest of random projection trees over row-major points and finds the leaf a point
 * falls into. Each tree is grown on its own random stream by splitting index ranges with the
 * hyperplane halfway between two random points, until a range fits leafSize. The trees are then
 * merged into one flat Nodes store in mNodes, with node, normal, leaf and index numbers shifted
 * per tree. In that store, a node with left < 0 is a leaf whose right holds its leaf number, and
 * that leaf number selects a range of indices. leafOf descends with side, which uses the same tie
 * rule as growth.
 */
#include "umap/CyRpForest.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>

#include <opencv2/core/utility.hpp>

namespace umap {

namespace {

// Margins smaller than this in magnitude count as ties and are sent to a random side.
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

void CyRpForest::growTree(Nodes& tree, const float* data, int rows, int dims, int leafSize,
                          CyUmapRandom& random)
{
    std::vector<unsigned char> sides(static_cast<size_t>(rows));
    std::vector<int> scratch(static_cast<size_t>(rows));
    std::vector<float> normal(static_cast<size_t>(dims));
    std::vector<Task> stack;
    // A fresh node starts as a leaf without a normal; it is filled in only if it is later split.
    const auto newNode = [&tree]() {
        tree.left.push_back(-1);
        tree.right.push_back(-1);
        tree.offsets.push_back(0.0f);
        tree.normalStart.push_back(-1);
        return static_cast<int>(tree.left.size()) - 1;
    };

    tree.indices.resize(static_cast<size_t>(rows));
    std::iota(tree.indices.begin(), tree.indices.end(), 0);
    // An explicit stack replaces recursion; the root covers every index.
    stack.push_back({newNode(), 0, rows, 0});
    while (!stack.empty()) {
        const Task task = stack.back();
        stack.pop_back();
        const int count = task.end - task.begin;
        int* indices = tree.indices.data() + task.begin;
        if (count <= leafSize || task.depth >= kMaxDepth) {
            // A leaf keeps left at -1 and stores its leaf number in right. Leaves are numbered in
            // pop order, and because the left child is pushed last, that is left to right.
            tree.right[static_cast<size_t>(task.node)] = static_cast<int>(tree.leafBegin.size());
            tree.leafBegin.push_back(task.begin);
            tree.leafEnd.push_back(task.end);
            continue;
        }
        const int first = random.below(count);
        // Adding an offset from 1 to count - 1 modulo count never returns first. For example,
        // count 5, first 3 and a draw of 2 give 1. count is at least 2 here because count >
        // leafSize >= 1.
        const int second = (first + 1 + random.below(count - 1)) % count;
        const float* a = data + static_cast<size_t>(indices[first]) * static_cast<size_t>(dims);
        const float* b = data + static_cast<size_t>(indices[second]) * static_cast<size_t>(dims);
        float offset = 0.0f;
        for (int d = 0; d < dims; ++d) {
            normal[static_cast<size_t>(d)] = a[d] - b[d];
            // offset = -normal·(a+b)/2, so the margin is normal·(p - midpoint): positive toward a,
            // which goes left.
            offset -= normal[static_cast<size_t>(d)] * (a[d] + b[d]) * 0.5f;
        }
        int leftCount = 0;
        for (int i = 0; i < count; ++i) {
            const float* point = data + static_cast<size_t>(indices[i]) * static_cast<size_t>(dims);
            float margin = offset;
            for (int d = 0; d < dims; ++d)
                margin += normal[static_cast<size_t>(d)] * point[d];
            const unsigned char right =
                std::fabs(margin) < kTieMargin ? static_cast<unsigned char>(random.next() & 1u) : margin < 0;
            sides[static_cast<size_t>(i)] = right;
            leftCount += right ? 0 : 1;
        }
        // A hyperplane that separates nothing (all points on one side) is replaced by an even
        // split, so that every node shrinks.
        if (leftCount == 0 || leftCount == count) {
            for (int i = 0; i < count; ++i)
                sides[static_cast<size_t>(i)] = static_cast<unsigned char>(i & 1);
            // Even positions go left, so count 5 puts positions 0, 2 and 4 on the left, giving (5
            // + 1) / 2 = 3.
            leftCount = (count + 1) / 2;
        }
        int left = 0;
        int right = leftCount;
        for (int i = 0; i < count; ++i)
            scratch[static_cast<size_t>(sides[static_cast<size_t>(i)] ? right++ : left++)] = indices[i];
        std::copy(scratch.begin(), scratch.begin() + count, indices);

        tree.offsets[static_cast<size_t>(task.node)] = offset;
        const size_t normalStart = tree.normals.size();
        tree.normals.insert(tree.normals.end(), normal.begin(), normal.end());
        const int leftNode = newNode();
        const int rightNode = newNode();
        tree.left[static_cast<size_t>(task.node)] = leftNode;
        tree.right[static_cast<size_t>(task.node)] = rightNode;
        tree.normalStart[static_cast<size_t>(task.node)] = static_cast<long long>(normalStart);
        stack.push_back({rightNode, task.begin + leftCount, task.end, task.depth + 1});
        // Pushed last so that the left half is processed first.
        stack.push_back({leftNode, task.begin, task.begin + leftCount, task.depth + 1});
    }
}

void CyRpForest::build(const float* data, int rows, int dims, const RpForestOptions& options,
                       CyUmapRandom& random)
{
    const int nTrees = options.trees;
    *this = CyRpForest();
    mDims = dims;
    if (!data || rows <= 0 || dims <= 0 || nTrees <= 0)
        return;
    const int leafSize = std::max(options.leafSize, 1);

    // Trees grow side by side, each from its own random stream: the same forest for any
    // number of threads.
    const std::uint64_t streamBase = (static_cast<std::uint64_t>(random.next()) << 32) | random.next();
    std::vector<Nodes> trees(static_cast<size_t>(nTrees));
    cv::parallel_for_(cv::Range(0, nTrees), [&](const cv::Range& range) {
        for (int t = range.start; t < range.end; ++t) {
            CyUmapRandom stream = CyUmapRandom::stream(streamBase, static_cast<std::uint64_t>(t));
            growTree(trees[static_cast<size_t>(t)], data, rows, dims, leafSize, stream);
        }
    });

    // One forest of all trees, their node, normal, leaf and index numbers shifted in turn.
    mNodes.indices.reserve(static_cast<size_t>(rows) * static_cast<size_t>(nTrees));
    for (int t = 0; t < nTrees; ++t) {
        const Nodes& tree = trees[static_cast<size_t>(t)];
        const int nodeBase = static_cast<int>(mNodes.left.size());
        const int leafBase = static_cast<int>(mNodes.leafBegin.size());
        const auto normalBase = static_cast<long long>(mNodes.normals.size());
        const int indexBase = static_cast<int>(mNodes.indices.size());
        mRoots.push_back(nodeBase);
        for (size_t node = 0; node < tree.left.size(); ++node) {
            const bool isLeaf = tree.left[node] < 0;
            mNodes.left.push_back(isLeaf ? -1 : tree.left[node] + nodeBase);
            // A leaf's right is a leaf number and shifts by leafBase; an internal node's right is
            // a node number and shifts by nodeBase.
            mNodes.right.push_back(tree.right[node] + (isLeaf ? leafBase : nodeBase));
            mNodes.offsets.push_back(tree.offsets[node]);
            mNodes.normalStart.push_back(tree.normalStart[node] < 0 ? -1
                                                                    : tree.normalStart[node] + normalBase);
        }
        mNodes.normals.insert(mNodes.normals.end(), tree.normals.begin(), tree.normals.end());
        for (size_t leaf = 0; leaf < tree.leafBegin.size(); ++leaf) {
            mNodes.leafBegin.push_back(tree.leafBegin[leaf] + indexBase);
            mNodes.leafEnd.push_back(tree.leafEnd[leaf] + indexBase);
        }
        mNodes.indices.insert(mNodes.indices.end(), tree.indices.begin(), tree.indices.end());
    }
}

const int* CyRpForest::leaf(int index, int& count) const
{
    // An out-of-range leaf number, including -1 from leafOf, yields no points.
    if (index < 0 || index >= leafCount()) {
        count = 0;
        return nullptr;
    }
    count = mNodes.leafEnd[static_cast<size_t>(index)] - mNodes.leafBegin[static_cast<size_t>(index)];
    return mNodes.indices.data() + mNodes.leafBegin[static_cast<size_t>(index)];
}

int CyRpForest::side(int node, const float* point, CyUmapRandom& random) const
{
    const float* normal = mNodes.normals.data() + mNodes.normalStart[static_cast<size_t>(node)];
    float margin = mNodes.offsets[static_cast<size_t>(node)];
    for (int d = 0; d < mDims; ++d)
        margin += normal[d] * point[d];
    if (std::fabs(margin) < kTieMargin)
        return static_cast<int>(random.next() & 1u);
    // A negative margin means right (1), matching the sides chosen during growth.
    return margin < 0 ? 1 : 0;
}

int CyRpForest::leafOf(int tree, const float* point, CyUmapRandom& random) const
{
    // An invalid tree number or a null point gives -1, which leaf then treats as empty.
    if (tree < 0 || tree >= trees() || !point)
        return -1;
    int node = mRoots[static_cast<size_t>(tree)];
    while (mNodes.left[static_cast<size_t>(node)] >= 0)
        node = side(node, point, random) == 0 ? mNodes.left[static_cast<size_t>(node)]
                                              : mNodes.right[static_cast<size_t>(node)];
    return mNodes.right[static_cast<size_t>(node)];
}

} // namespace umap
