#include "app/startup.h"

int main(int argc, char** argv) { quorvane::run(argc, argv); }
