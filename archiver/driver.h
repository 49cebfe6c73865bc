// The archiver's entry point.
#pragma once

namespace lampo::archiver {

// Runs one invocation; returns the exit code (fatal paths end the process).
int runArchiver(int argc, char** argv);

}  // namespace lampo::archiver
