/*
 * Copies the process arguments into strings and returns what qorm::main reports.
 */
#include <string>
#include <vector>

#include "qorm/entry.hpp"

int main(int argc, char** argv) { return qorm::main(std::vector<std::string>(argv, argv + argc)); }
