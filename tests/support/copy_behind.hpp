// A working copy one commit behind its upstream, and what `git pull
// --ff-only` makes of it: the fixture of tests that stop a pull and run it
// again.
#pragma once

#include <string>

#include "support/test_support.hpp"
#include "support/working_copy_state.hpp"

namespace pull::testing {

// Makes in `dir` an upstream "up" with two commits on master, each made of
// what a shell command run in its work tree leaves there; a working copy
// "template" cloned at the first, whose origin is then file://<up>; and
// "expected", cloned the same way and brought to the second by `git pull
// --ff-only`, whose state it gives.
working_copy_state make_copy_one_commit_behind(const temp_dir& dir, const std::string& first,
                                               const std::string& second);

// A fresh copy of "template" in `dir` under the name (`cp -a`), its path.
std::string fresh_copy_of_template(const temp_dir& dir, const std::string& name);

}  // namespace pull::testing
