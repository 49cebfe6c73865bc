// The archiver's entry point.
#pragma once

namespace lampo::archiver {

struct PassProbe;

// Runs one invocation; returns the exit code (fatal paths end the process).
// A test's probe sees the run's passes.
int runArchiver(int argc, char** argv, PassProbe* probe = nullptr);

}  // namespace lampo::archiver
