#pragma once
// The input history: the texts typed before into one input, kept in the settings store under
// name + 0 ... name + 20, newest first.
#include <string>
#include <vector>

constexpr int MaxHistoryIndex = 20;
// Empties list, then adds the non-empty values of name + 0 ... name + 20.
void LoadHistory(const std::string& name, std::vector<std::string>& list);
// Puts text at the head of the history unless it is empty or already present.
void AddHistory(const std::string& name, const std::string& text);
