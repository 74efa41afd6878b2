// Counters and histograms of what the server did, kept by the code that does
// it and shown on the metrics page in the text exposition format. Counting
// costs one relaxed atomic add, so it may sit on the hot paths. Every family
// is a static object that registers itself as it is made and is never taken
// apart (its storage stays valid while exit() runs and threads still count).
#pragma once

#include "foundation/String.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string_view>

// The text of a metrics page: families with their "# HELP" and "# TYPE"
// lines, followed by their samples.
class MetricsText {
public:
    struct Label {
        std::string_view name;
        std::string_view value;
    };

    void family(std::string_view name, std::string_view help, std::string_view type);
    void sample(std::string_view name, std::initializer_list<Label> labels, double value);
    void sample(std::string_view name, std::initializer_list<Label> labels, uint64_t value);
    const String& text() const { return text_; }

private:
    void sampleStart(std::string_view name, std::initializer_list<Label> labels);

    String text_;
};

class MetricFamily {
public:
    MetricFamily(const MetricFamily&) = delete;
    MetricFamily& operator=(const MetricFamily&) = delete;

    const char* name() const { return name_; }
    virtual void appendTo(MetricsText& text) const = 0;

protected:
    // Registers the family; name and help are literals.
    MetricFamily(const char* name, const char* help);
    ~MetricFamily() = default;

    const char* name_;
    const char* help_;
};

// Every registered family, in the order of their names.
void appendRegisteredFamilies(MetricsText& text);

class Counter final : public MetricFamily {
public:
    Counter(const char* name, const char* help) : MetricFamily(name, help) {}
    void add(uint64_t amount = 1) { count.fetch_add(amount, std::memory_order_relaxed); }
    uint64_t value() const { return count.load(std::memory_order_relaxed); }
    void appendTo(MetricsText& text) const override;

private:
    std::atomic<uint64_t> count{0};
};

// A counter with one label that takes a fixed set of values, one per value
// of Key (an enumeration counted from 0), each shown from the start.
template <typename Key, size_t N> class LabelledCounter final : public MetricFamily {
public:
    LabelledCounter(const char* name, const char* help, const char* label, std::array<const char*, N> values)
        : MetricFamily(name, help), label(label), values(values) {}
    void add(Key key, uint64_t amount = 1) { counts.at(static_cast<size_t>(key)).fetch_add(amount, std::memory_order_relaxed); }
    uint64_t value(Key key) const { return counts.at(static_cast<size_t>(key)).load(std::memory_order_relaxed); }
    void appendTo(MetricsText& text) const override {
        text.family(name_, help_, "counter");
        for (size_t i = 0; i < N; ++i) text.sample(name_, {{label, values[i]}}, counts[i].load(std::memory_order_relaxed));
    }

private:
    const char* label;
    std::array<const char*, N> values;
    std::array<std::atomic<uint64_t>, N> counts{};
};

// How long something took, in seconds, in buckets from a second to two
// hours: the steps of burning a disc.
class DurationHistogram final : public MetricFamily {
public:
    static constexpr std::array<double, 11> kBounds{1, 5, 15, 30, 60, 120, 300, 600, 1200, 3600, 7200};

    DurationHistogram(const char* name, const char* help) : MetricFamily(name, help) {}
    void observe(double seconds);
    void observeSince(std::chrono::steady_clock::time_point start) {
        observe(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    void appendTo(MetricsText& text) const override;

private:
    // Each bucket counts the observations above the bound before it; the last
    // those above every bound.
    std::array<std::atomic<uint64_t>, kBounds.size() + 1> buckets{};
    std::atomic<double> sum{0};
};
