#ifndef SARVIK_PULSEQ_TEST_FILES_H
#define SARVIK_PULSEQ_TEST_FILES_H

#include <fstream>
#include <sstream>
#include <string>

// A fixture's whole text (fixtures/ beside this file).
inline std::string fixtureText(const std::string& name) {
    std::ifstream in(std::string(SARVIK_PULSEQ_FIXTURES) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

#endif
