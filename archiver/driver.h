// The archiver's entry point.
#pragma once

namespace lampo::archiver {

// Runs one invocation; returns the exit code (fatal paths end the process).
int runArchiver(int argc, char** argv);

// Fresh module state in every archiver module, as at the start of a process
// (the work memory stays: it is allocated once per run).
void resetArchiverState();

}  // namespace lampo::archiver
