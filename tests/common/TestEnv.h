#pragma once
// Gives a test process a private world: HOME, the XDG folders and the shared root all live
// in one temporary folder that is removed at exit, so that tests run in parallel never meet.
#include <string>

namespace testenv {
// Creates the temporary world and sets the environment. Call once, first thing in main.
void setUp();
// The temporary root folder of this process.
const std::string& root();
// A fresh, empty folder below root() for one test.
std::string freshDir(const std::string& hint);
// Whole file as text; empty when missing.
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& text);
// Number of open descriptors of this process.
int openFdCount();
} // namespace testenv
