#pragma once
// The program's name, version and identifier, and resource lookup. The values are build
// settings compiled in from CMake (the keys below name what each one stands for);
// resources are found relative to the running executable, so the same binary works from the
// build tree (<build>/resources) and from an installed tree (<prefix>/share/skyjogger).
#include <string>

// "CFBundleExecutable": the executable's name as the program knows it (EXE).
const char* YbundleExecutable();
// "CFBundleVersion": the build number.
const char* YbundleVersion();
// "CFBundleShortVersionString": the version.
const char* YbundleShortVersion();
// The build type it was compiled as ("Release", "RelWithDebInfo", "Debug"); "" when none was set.
const char* YbundleBuildType();
// The bundle identifier (names the per-user defaults and the shared preference file).
const char* YbundleIdentifier();
// The help page's address (path "/Software/Skyjog").
const char* YhelpURL();
// The folder that holds the resources; empty when none is found.
std::string YresourceFolder();
// Full path of the resource "<name>.<type>" (searched also in an "icons" subfolder), or empty.
std::string YresourcePath(const char* name, const char* type);
