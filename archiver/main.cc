#include "archiver/driver.h"

int main(int argc, char** argv) { return lampo::archiver::runArchiver(argc, argv); }
