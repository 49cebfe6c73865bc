#include "extractor/extractor.h"

int main(int argc, char** argv) { return lampo::extractor::run(argc, argv); }
