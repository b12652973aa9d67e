// stoat-import: converts models, images and sounds into the files stoat reads.
#include "stoat_import.h"

int main(int argc, char** argv) { return stoat_import_main(argc, argv); }
