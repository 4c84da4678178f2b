/*
 * The schema steps are installed before run takes the arguments.
 */
#include "app/schema_steps.h"
#include "app/startup.h"

int main(int argc, char** argv) {
    quorvane::install_schema_steps();
    quorvane::run(argc, argv);
}
