// The texts that tell the user how to call the tool: the usage lines of a
// start without arguments, the long help of --help (written like a manual
// page) and the version line. The edit help of --help-edit walks the reader
// factory (reader_factory.h). All of them go to standard output.
#pragma once

#include <string>

// "INKwashed".
const char* Product_Name();
// The version text of this build: two digits, a point, two digits, a point
// and eight digits (a build setting).
const char* Product_Version();

// The three usage lines, with the program name as typed. Returns 0.
int PrintUsage(const std::string& program_name);
// The long help, followed by an empty line. Returns 0.
int PrintHelp();
// The product name, a blank and the version text. Returns 0.
int PrintVersion();

// The long help itself (ends with a line feed).
const std::string& HelpText();
