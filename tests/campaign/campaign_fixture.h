// A campaign folder as a test lab's disk holds one: recordings with blanks
// and UTF-8 in their names, two of the same name in different folders, one
// whose name is markup, one broken and one empty. Made by the tests, so
// that the names work on any checkout.
#pragma once

#include <cmath>
#include <string>

#include "testutil.h"

namespace campaign_fixture {
namespace fs = std::filesystem;

// A recording of `rows` records of three channels: a sine, a ramp and a
// square wave (the third clipped by its nature: two levels), in volts.
inline std::string recording(int rows, double amplitude, int seed) {
    std::string t = "Drop test " + std::to_string(seed) + "\ntime(+hr:min:sec) time(msec) A(V) B(V) C(V)\n";
    char b[160];
    for (int i = 0; i < rows; ++i) {
        const double s = amplitude * std::sin(0.05 * i + seed);
        const double r = 0.001 * ((i * 7 + seed) % 101) - 0.05;
        const double q = (i / 25 + seed) % 2 ? 0.25 : -0.25;
        std::snprintf(b, sizeof b, "+09:%02d:%02d.%03d %d %.6f %.6f %.6f\n", 10 + seed, i / 1000 % 60, i % 1000, i, s,
                      r, q);
        t += b;
    }
    return t;
}

// The names, relative to the folder the campaign is made in.
inline const char *const kMarkup = "data/<b>&\"x'<img src=y onerror=\"window.injected=1\">.txt";

// Makes `dir`/data and the recordings in it.
inline void make(const fs::path &dir, int rows = 400) {
    fs::create_directories(dir / "data" / "rig a");
    fs::create_directories(dir / "data" / "rig b");
    testutil::spit(dir / "data" / "run one.txt", recording(rows, 0.5, 1));
    testutil::spit(dir / "data" / "essai été.txt", recording(rows, 0.2, 2));
    testutil::spit(dir / "data" / "rig a" / "drop.txt", recording(rows, 0.8, 3));
    testutil::spit(dir / "data" / "rig b" / "drop.txt", recording(rows, 0.1, 4));
    testutil::spit(dir / kMarkup, recording(rows, 0.3, 5));
    testutil::spit(dir / "data" / "broken.txt", "not a recording\njust words\n");
    testutil::spit(dir / "data" / "empty.txt", "");
    testutil::spit(dir / "data" / "notes.md", "not taken: the pattern is *.txt\n");
}

}  // namespace campaign_fixture
