#pragma once
// The two requests on the command line that are answered without a window: "--help" or
// "--version" as the first argument. Every other first argument is a file name to download.
#include <ostream>
#include <string>
#include <vector>

// True when arguments (those after the program name) ask for the usage or the version;
// the answer is then written to out. Nothing else is touched: no settings, no display.
bool AnswerInformationRequest(const std::vector<std::string>& arguments, std::ostream& out);
