// tarnwick-thumbnailer: makes thumbnails for the program, in the sandbox.
// See helper.h for what it answers and its options.

#include "helper.h"

int main(int argc, char** argv)
{
    return tarnwick::thumbnailer::run(argc, argv);
}
