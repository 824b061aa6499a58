#pragma once

#include <QString>

namespace cyt {

// The Gaussian mixture models of one sample's populations; filled in with the models code.
class CyGmmGroup
{
public:
    bool isEmpty() const { return true; }
};

} // namespace cyt
