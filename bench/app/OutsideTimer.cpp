// tkx-outside-timer: times programs from outside them, as a user sees them, to check the
// benchmarks' figures against: starts each program as a process on the X display, watches its
// window's pictures about every millisecond (WindowWatcher), notes when the window first showed
// the picture its start rested on, then clicks the window at the places given (the XTEST
// pointer) and times each click to the first picture that differs and to the picture it rests
// on. Several programs ("sides") run in interleaved rounds, their order swapped each round after
// a warm-up round of each; the medians and the ratios to the last side are printed.
//
//   tkx-outside-timer [--rounds N] [--quiet-ms MS] SIDE [--vs SIDE]...
//   SIDE: [--name NAME] [--click NAME=X,Y]... [--wait-ms MS] [--line TEXT]... [--after-line TEXT]
//         -- PROGRAM [ARGUMENTS...]
//
// X,Y are in the window's pixels. --line TEXT: the program prints "TEXT <steady-clock ns>",
// printed beside the pictures as milliseconds from its start; --after-line TEXT: such a line,
// and the start is over only once it came and the window rests; --wait-ms: the user waits that
// long after the start before the first click. The programs inherit this
// environment (run it inside `make run`'s to time the client as `make run` starts it).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "PairedRounds.h"
#include "SideRounds.h"
#include "TimedRun.h"
#include "WindowWatcher.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: tkx-outside-timer [--rounds N] [--quiet-ms MS] SIDE [--vs SIDE]...\n"
                 "  SIDE: [--name NAME] [--click NAME=X,Y]... [--wait-ms MS] [--line TEXT]... [--after-line TEXT]\n"
                 "        -- PROGRAM [ARGUMENTS...]\n");
    return 2;
}

bool parseClick(const std::string& text, benchsupport::Click& click) {
    const auto eq = text.find('='), comma = text.find(',');
    if (eq == std::string::npos || comma == std::string::npos || comma < eq) return false;
    click.name = text.substr(0, eq);
    click.x = std::atoi(text.substr(eq + 1, comma - eq - 1).c_str());
    click.y = std::atoi(text.substr(comma + 1).c_str());
    return !click.name.empty();
}

void printMeasure(const std::vector<benchsupport::Side>& sides, const std::string& what,
                  const std::function<double(const benchsupport::RunTimes&)>& of) {
    // The sides that have the measure, and the median of each.
    std::vector<std::pair<const benchsupport::Side*, double>> medians;
    for (const benchsupport::Side& side : sides)
        if (const auto values = benchsupport::figures(side, of); !values.empty())
            medians.emplace_back(&side, benchsupport::median(values));
    if (medians.empty()) return;
    std::printf("%s:", what.c_str());
    for (size_t i = 0; i < medians.size(); ++i)
        std::printf(" %s %.4g ms%s", medians[i].first->name.c_str(), medians[i].second,
                    i + 1 < medians.size() ? " /" : "");
    const double anchor = medians.back().second;
    if (medians.size() > 1 && anchor > 0) {
        std::printf(" =");
        for (size_t i = 0; i + 1 < medians.size(); ++i) std::printf(" %.2fx", medians[i].second / anchor);
    }
    std::printf(" (medians of %zu rounds)\n", benchsupport::figures(*medians.front().first, of).size());
}

}  // namespace

int main(int argc, char** argv) {
    if (!benchsupport::WindowWatcher::displayAvailable()) {
        std::fprintf(stderr, "tkx-outside-timer: no display ($DISPLAY)\n");
        return 2;
    }
    int rounds = 9;
    std::chrono::milliseconds quiet{1500};
    std::vector<benchsupport::Side> sides(1);
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        benchsupport::Side& side = sides.back();
        if (a == "--rounds" && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
        } else if (a == "--quiet-ms" && i + 1 < argc) {
            quiet = std::chrono::milliseconds(std::atoi(argv[++i]));
        } else if (a == "--wait-ms" && i + 1 < argc) {
            side.plan.beforeClicks = std::chrono::milliseconds(std::atoi(argv[++i]));
        } else if (a == "--name" && i + 1 < argc) {
            side.name = argv[++i];
        } else if (a == "--click" && i + 1 < argc) {
            benchsupport::Click click;
            if (!parseClick(argv[++i], click)) return usage();
            side.plan.clicks.push_back(click);
        } else if (a == "--line" && i + 1 < argc) {
            side.plan.lines.push_back(argv[++i]);
        } else if (a == "--after-line" && i + 1 < argc) {
            side.plan.startLine = argv[++i];
            side.plan.lines.push_back(side.plan.startLine);
        } else if (a == "--") {
            if (++i >= argc) return usage();
            side.plan.program = argv[i];
            while (i + 1 < argc && std::string(argv[i + 1]) != "--vs") side.plan.args.push_back(argv[++i]);
            if (i + 1 < argc) {
                ++i;
                sides.emplace_back();
            }
        } else {
            return usage();
        }
    }
    if (rounds < 1) return usage();
    for (size_t i = 0; i < sides.size(); ++i) {
        if (sides[i].plan.program.empty()) return usage();
        if (sides[i].name.empty()) sides[i].name = "side" + std::to_string(i + 1);
        sides[i].plan.quiet = quiet;
    }

    std::string failure;
    const bool ran = benchsupport::runRounds(
        sides, rounds, failure, [](const benchsupport::Side& side, int round, const benchsupport::RunTimes& t) {
            std::printf("round %d %s: start rested %.1f ms", round, side.name.c_str(), t.settledMs);
            for (const auto& [line, ms] : t.linesMs) std::printf(", \"%s\" %.1f ms", line.c_str(), ms);
            for (size_t c = 0; c < t.clickFirstMs.size(); ++c)
                std::printf(", %s: first change %.1f ms, rested %.1f ms", side.plan.clicks[c].name.c_str(),
                            t.clickFirstMs[c], t.clickSettledMs[c]);
            std::printf("%s\n", round > 0 ? "" : " (warm-up)");
            std::fflush(stdout);
        });
    if (!ran) {
        std::fprintf(stderr, "%s\n", failure.c_str());
        return 1;
    }

    printMeasure(sides, "start, from exec to the picture it rested on", [](const auto& t) { return t.settledMs; });
    std::vector<std::string> lines;
    for (const benchsupport::Side& side : sides)
        for (const std::string& l : side.plan.lines)
            if (std::find(lines.begin(), lines.end(), l) == lines.end()) lines.push_back(l);
    for (const std::string& line : lines)
        printMeasure(sides, "the program's line \"" + line + "\"", [line](const auto& t) {
            const auto it = t.linesMs.find(line);
            return it == t.linesMs.end() ? -1.0 : it->second;
        });
    size_t clicks = 0;
    for (const benchsupport::Side& side : sides) clicks = std::max(clicks, side.plan.clicks.size());
    for (size_t c = 0; c < clicks; ++c) {
        std::string names;
        for (const benchsupport::Side& side : sides)
            if (c < side.plan.clicks.size()) names += (names.empty() ? "" : " / ") + side.plan.clicks[c].name;
        printMeasure(sides, "click " + std::to_string(c + 1) + " (" + names + ") to its first picture",
                     benchsupport::clickFirst(c));
        printMeasure(sides, "click " + std::to_string(c + 1) + " (" + names + ") to the picture it rested on",
                     benchsupport::clickRested(c));
    }
    return 0;
}
