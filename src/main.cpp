#include "lib/run_app.hpp"

int main(int argc, char** argv) { return vantel::lib::run_app(argc, argv); }
