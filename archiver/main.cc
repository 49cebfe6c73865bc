#include "archiver/options.h"

int main(int argc, char** argv) { return lampo::archiver::runArchiver(argc, argv); }
