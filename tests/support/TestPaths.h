#pragma once
// The folders of this build, kept out of the test sources' compile lines so that a compiler cache
// serves clones in other folders.
#include <string>

const std::string& kestaBinaryDir();
const std::string& kestaSourceDir();
