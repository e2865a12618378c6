#pragma once

#include <map>
#include <string>
#include <vector>

// Reading transcripts and reference texts, shared by the transcriber's
// benchmarks.
namespace BenchText {

// The words of a text, split at white space.
std::vector<std::string> split(const std::string &text);

// A PocketSphinx test-data transcription file ("words (utterance)" per line)
// as utterance name -> its words, without the sentence markers.
std::map<std::string, std::vector<std::string>> references(const std::string &path);

// The middle value (the upper one of an even count); 0 for none.
double median(std::vector<double> values);

} // namespace BenchText
