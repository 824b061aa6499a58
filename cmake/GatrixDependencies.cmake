# What the build needs; the installed package config asks for the public part only.

find_package(Qt6 6.4 REQUIRED COMPONENTS Core Concurrent Gui PrintSupport Widgets)
find_package(Eigen3 3.3 REQUIRED NO_MODULE)
find_package(Spectra 1.0 REQUIRED CONFIG)

include(GatrixFindOpenCV)
