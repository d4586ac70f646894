// The benchmarks' main: Google Benchmark's own run, then the targets of Targets.h checked against
// the figures of this run. Exits non-zero when a run failed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "Targets.h"

namespace keel::bench {

namespace {

// A function-local static is built on first use, so a target registered from another translation
// unit's static initializer finds the vector ready whatever the initialization order.
std::vector<Target>& Targets() {
    static std::vector<Target> t;
    return t;
}

// Built on first use for the same reason as Targets(). main runs the callbacks in the order they
// were added.
std::vector<std::function<void()>>& Finishers() {
    static std::vector<std::function<void()>> f;
    return f;
}

// Runs report times in their own display unit. Scaling to nanoseconds lets a run shown in
// milliseconds be compared with a floor shown in microseconds: 2.5 ms becomes 2.5e6.
double NsPer(benchmark::TimeUnit u) {
    switch (u) {
        case benchmark::kNanosecond: return 1;
        case benchmark::kMicrosecond: return 1e3;
        case benchmark::kMillisecond: return 1e6;
        case benchmark::kSecond: return 1e9;
    }
    return 1;
}

// The figures of one run name: one per repetition, and the median aggregate when only the
// aggregates were reported.
struct Figures {
    std::vector<double> cpu, real;
    std::map<std::string, std::vector<double>> counters;
    // Negative means that no median aggregate has arrived; Values() tests for that before using
    // it.
    double medianCpu = -1, medianReal = -1;
    std::map<std::string, double> medianCounters;
};

// A run's name without the parts that say how it was run ("/iterations:30", "/real_time"), which
// the targets leave out.
std::string Key(const std::string& name) {
    // "BM_KeelBundleFull10k/iterations:3/real_time" becomes "BM_KeelBundleFull10k", while an
    // argument such as "deps:100" is kept because it tells runs apart. With no slash left, end is
    // the name's length, so start passes it and the loop ends.
    std::string out;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        const std::string part = name.substr(start, end - start);
        const bool how = part.starts_with("iterations:") || part.starts_with("min_time:") ||
                         part.starts_with("repeats:") || part == "real_time" || part == "process_time";
        if (!how) out += (out.empty() ? "" : "/") + part;
        start = end + 1;
    }
    return out;
}

class Collector : public benchmark::ConsoleReporter {
public:
    explicit Collector(OutputOptions o) : ConsoleReporter(o) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            // A failed run leaves no figures, so its target is skipped or has fewer repetitions;
            // the entry in failed is what makes main return 1.
            if (r.error_occurred) {
                failed.push_back(r.benchmark_name() + ": " + r.error_message);
                continue;
            }
            // run_name carries no aggregate suffix, so a median lands in the same entry as the
            // repetitions it summarizes.
            Figures& f = byName[Key(r.run_name.str())];
            const double scale = NsPer(r.time_unit);
            if (r.run_type == Run::RT_Iteration) {
                f.cpu.push_back(r.GetAdjustedCPUTime() * scale);
                f.real.push_back(r.GetAdjustedRealTime() * scale);
                for (auto& [name, c] : r.counters) f.counters[name].push_back(c.value);
            } else if (r.aggregate_name == "median") {
                // Other aggregates, such as mean and stddev, are printed by the base class but not
                // kept.
                f.medianCpu = r.GetAdjustedCPUTime() * scale;
                f.medianReal = r.GetAdjustedRealTime() * scale;
                for (auto& [name, c] : r.counters) f.medianCounters[name] = c.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    std::map<std::string, Figures> byName;
    std::vector<std::string> failed;
};

// Takes a copy because it sorts. The vector must not be empty: an even count reads the two middle
// elements, so {1, 2, 3, 4} gives 2.5.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The values of a run for a target: per repetition, and their median.
bool Values(const Figures& f, const Target& t, std::vector<double>& each, double& median) {
    // Repetition values are preferred, as they allow a spread to be shown; the median aggregate
    // stands in as a single value. False means the run has neither, and median is then left
    // untouched.
    if (!t.counter.empty()) {
        if (auto it = f.counters.find(t.counter); it != f.counters.end() && !it->second.empty())
            each = it->second;
        else if (auto m = f.medianCounters.find(t.counter); m != f.medianCounters.end())
            each = {m->second};
        else
            return false;
        // From here on times are in nanoseconds, so a counter in seconds is brought to the unit
        // that Figure() expects and maxValue is compared in.
        if (t.counterSeconds)
            for (double& v : each) v *= 1e9;
    } else {
        each = t.measure == Measure::Cpu ? f.cpu : f.real;
        if (each.empty()) {
            const double m = t.measure == Measure::Cpu ? f.medianCpu : f.medianReal;
            if (m < 0) return false;
            each = {m};
        }
    }
    median = Median(each);
    return true;
}

// A time must come in nanoseconds and picks its unit by size: 1500 prints as "1.50 us". Other
// values keep four significant digits.
std::string Figure(double v, bool time) {
    char buf[64];
    if (!time)
        std::snprintf(buf, sizeof buf, "%.4g", v);
    else if (v < 1e3)
        std::snprintf(buf, sizeof buf, "%.1f ns", v);
    else if (v < 1e6)
        std::snprintf(buf, sizeof buf, "%.2f us", v / 1e3);
    else if (v < 1e9)
        std::snprintf(buf, sizeof buf, "%.2f ms", v / 1e6);
    else
        std::snprintf(buf, sizeof buf, "%.3f s", v / 1e9);
    return buf;
}

// Prints the targets whose runs ran; answers how many were missed.
int Report(const Collector& c) {
    int missed = 0;
    bool header = false;
    for (const Target& t : Targets()) {
        auto run = c.byName.find(t.run);
        // A target whose run was filtered out or failed is passed over and does not count as
        // missed.
        if (run == c.byName.end()) continue;
        std::vector<double> each;
        double value = 0;
        if (!Values(run->second, t, each, value)) continue;
        const bool time = t.counter.empty() || t.counterSeconds;
        // Printed only once a target has figures, so a run without any shows no empty section. The
        // wording follows the first such target.
        if (!header) {
            std::printf("\nTargets (figures of this run%s)\n", each.size() > 1 ? ", medians of the repetitions" : "");
            header = true;
        }
        std::string line = "  " + t.run + (t.counter.empty() ? "" : " [" + t.counter + "]") + ": " + Figure(value, time);
        if (!t.note.empty()) line += " (" + t.note + ")";
        bool ok = true;
        if (t.maxValue > 0) {
            const bool met = value <= t.maxValue;
            ok = ok && met;
            line += std::string(", target <= ") + Figure(t.maxValue, time) + (met ? " met" : " MISSED");
        }
        if (!t.floor.empty()) {
            auto fl = c.byName.find(t.floor);
            std::vector<double> floorEach;
            double floor = 0;
            // The floor is read with the target's own measure or counter, so both sides are the
            // same quantity. It must be positive to divide by, and a floor without figures does
            // not count as a miss.
            if (fl == c.byName.end() || !Values(fl->second, t, floorEach, floor) || floor <= 0) {
                line += "; floor " + t.floor + " did not run";
            } else {
                const double ratio = value / floor;
                char buf[160];
                std::snprintf(buf, sizeof buf, "; floor %s %s; ratio %.2fx", t.floor.c_str(), Figure(floor, time).c_str(),
                              ratio);
                line += buf;
                // Repetitions are paired by index, which needs equal counts. Values {10, 12} over
                // floors {10, 10} give a ratio of medians of 1.10x and a range of 1.00-1.20x.
                if (each.size() > 1 && each.size() == floorEach.size()) {
                    double lo = 1e300, hi = 0;
                    for (std::size_t i = 0; i < each.size(); ++i) {
                        const double r = each[i] / floorEach[i];
                        lo = std::min(lo, r);
                        hi = std::max(hi, r);
                    }
                    std::snprintf(buf, sizeof buf, " (%.2f-%.2fx over %zu repetitions)", lo, hi, each.size());
                    line += buf;
                }
                if (t.maxRatio > 0) {
                    const bool met = ratio <= t.maxRatio;
                    ok = ok && met;
                    std::snprintf(buf, sizeof buf, ", target <= %.2fx %s", t.maxRatio, met ? "met" : "MISSED");
                    line += buf;
                }
            }
        }
        // A target that misses both its value and its ratio limit counts once.
        if (!ok) ++missed;
        std::printf("%s\n", line.c_str());
    }
    if (missed) std::printf("%d target%s missed\n", missed, missed == 1 ? "" : "s");
    return missed;
}

}  // namespace

bool AddTarget(Target t) {
    Targets().push_back(std::move(t));
    return true;
}

// Returning true lets a namespace-scope constant be initialized with the call, which registers the
// callback before main starts.
bool AfterRuns(std::function<void()> fn) {
    Finishers().push_back(std::move(fn));
    return true;
}

}  // namespace keel::bench

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Colours only on a terminal, as the library's own reporter does by default.
    keel::bench::Collector collector(::isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_ColorTabular
                                                               : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&collector);
    // Fixtures held in globals are released here, while main is still running, rather than during
    // static destruction. The collector has its own copy of the figures, so the report can follow.
    for (auto& f : keel::bench::Finishers()) f();
    benchmark::Shutdown();
    // The count of missed targets is not used: a miss shows in the output but leaves the exit code
    // alone.
    keel::bench::Report(collector);
    // Flushed so that the report comes out ahead of the failures on stderr when both go to the
    // same place.
    std::fflush(stdout);
    if (collector.failed.empty()) return 0;
    std::fprintf(stderr, "\n%zu run%s failed:\n", collector.failed.size(), collector.failed.size() == 1 ? "" : "s");
    for (auto& f : collector.failed) std::fprintf(stderr, "  %s\n", f.c_str());
    return 1;
}
