// Goals of a benchmark program, each a ratio of the subject's time to its baseline's measured in
// the same run, printed at the end with whether this run meets them. Google Benchmark calls a
// benchmark several times (short calls to size it, then one per repetition); only the calls with
// the most iterations count, and with repetitions the line gives their medians.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace pivora::bench {

class GoalReport {
public:
    // "what: 1.02 ms vs 0.95 ms baseline = 1.07x; goal <= 1.3x: met"
    void ratio(const std::string& what, long iterations, double ms, double baseMs, double limit) {
        Entry& e = entry(what);
        e.limit = limit;
        e.upper = true;
        add(e, iterations, {ms, baseMs});
    }
    // A value with its own limit: "what: 42.1 dB; goal >= 40 dB: met".
    void value(const std::string& what, long iterations, double v, double limit, bool upper,
               const std::string& unit) {
        Entry& e = entry(what);
        e.limit = limit;
        e.upper = upper;
        e.unit = unit;
        add(e, iterations, {v, 0});
    }
    // A figure beside the goals, with none of its own: "what: 42.1 dB".
    void figure(const std::string& what, long iterations, double v, const std::string& unit) {
        value(what, iterations, v, 0, true, unit);
        entry(what).goal = false;
    }
    void print() const {
        std::printf("\n");
        for (const Entry& e : entries) {
            std::vector<double> a, b, r;
            for (const auto& [x, y] : e.samples) {
                a.push_back(x);
                b.push_back(y);
                r.push_back(y > 0 ? x / y : 0);
            }
            const char* runs = e.samples.size() > 1 ? " (medians)" : "";
            if (e.unit.empty()) {
                const double ratio = median(r);
                std::printf("%s: %.2f ms vs %.2f ms baseline = %.2fx%s; goal <= %.1fx: %s\n",
                            e.what.c_str(), median(a), median(b), ratio, runs, e.limit,
                            ratio <= e.limit ? "met" : "not met");
            } else {
                const double v = median(a);
                if (!e.goal) {
                    std::printf("%s: %.1f %s%s\n", e.what.c_str(), v, e.unit.c_str(), runs);
                    continue;
                }
                const bool met = e.upper ? v <= e.limit : v >= e.limit;
                std::printf("%s: %.1f %s%s; goal %s %.0f %s: %s\n", e.what.c_str(), v,
                            e.unit.c_str(), runs, e.upper ? "<=" : ">=", e.limit, e.unit.c_str(),
                            met ? "met" : "not met");
            }
        }
    }

private:
    struct Entry {
        std::string what;
        double limit = 0;
        bool upper = true;
        std::string unit;
        bool goal = true;
        long iterations = 0;
        std::vector<std::pair<double, double>> samples;
    };

    static double median(std::vector<double> v) {
        if (v.empty())
            return 0;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
    Entry& entry(const std::string& what) {
        for (Entry& e : entries)
            if (e.what == what)
                return e;
        entries.push_back(Entry{what, 0, true, {}, true, 0, {}});
        return entries.back();
    }
    static void add(Entry& e, long iterations, std::pair<double, double> sample) {
        if (iterations < e.iterations)
            return;
        if (iterations > e.iterations)
            e.samples.clear();
        e.iterations = iterations;
        e.samples.push_back(sample);
    }

    std::vector<Entry> entries;
};

} // namespace pivora::bench
