/*
 * Builds the text of the metrics page. Families add themselves to a shared registry as they are
 * constructed, counting code changes their atomics without a lock, and appendRegisteredFamilies()
 * has each one write itself into a MetricsText. A family's header goes before its samples, so
 * appendTo() calls family() first and then sample().
 */
#include "foundation/Metrics.h"

#include "foundation/Mutex.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

namespace {

struct Registry {
    Mutex lock;
    std::vector<const MetricFamily*> families GUARDED_BY(lock);
};

Registry& registry() {
    // Never destroyed: a page may be built while exit() runs.
    static Registry* instance = new Registry;
    return *instance;
}

// Label values escape backslash, double quote and line end; help texts the
// first and the last.
void appendEscaped(String& text, std::string_view value, bool quotes) {
    for (char c : value) {
        if (c == '\\') text.append("\\\\");
        else if (c == '\n') text.append("\\n");
        else if (c == '"' && quotes) text.append("\\\"");
        else text.append(c);
    }
}

// to_chars gives the shortest text that reads back as the same double, whatever the locale, and 32
// characters hold it. It spells the special values differently, hence the tests before it.
String numberText(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    char text[32];
    auto result = std::to_chars(text, text + sizeof text, value);
    return String(std::string_view(text, static_cast<size_t>(result.ptr - text)));
}

}  // namespace

void MetricsText::family(std::string_view name, std::string_view help, std::string_view type) {
    text_.append("# HELP ").append(name).append(" ");
    appendEscaped(text_, help, false);
    text_.append("\n# TYPE ").append(name).append(" ").append(type).append("\n");
}

void MetricsText::sampleStart(std::string_view name, std::initializer_list<Label> labels) {
    text_.append(name);
    if (labels.size() == 0) return;
    text_.append("{");
    bool first = true;
    for (const Label& label : labels) {
        text_.append(first ? "" : ",").append(label.name).append("=\"");
        appendEscaped(text_, label.value, true);
        text_.append("\"");
        first = false;
    }
    text_.append("}");
}

void MetricsText::sample(std::string_view name, std::initializer_list<Label> labels, double value) {
    sampleStart(name, labels);
    text_.append(" ").append(numberText(value)).append("\n");
}

// Whole numbers have their own overload because a double holds them exactly only up to 2 to the
// power 53.
void MetricsText::sample(std::string_view name, std::initializer_list<Label> labels, uint64_t value) {
    sampleStart(name, labels);
    text_.append(" ").append(static_cast<unsigned long long>(value)).append("\n");
}

MetricFamily::MetricFamily(const char* name, const char* help) : name_(name), help_(help) {
    Registry& r = registry();
    MutexGuard guard(r.lock);
    r.families.push_back(this);
}

void appendRegisteredFamilies(MetricsText& text) {
    std::vector<const MetricFamily*> families;
    {
        Registry& r = registry();
        MutexGuard guard(r.lock);
        families = r.families;
    }
    std::sort(families.begin(), families.end(),
              [](const MetricFamily* a, const MetricFamily* b) { return std::string_view(a->name()) < b->name(); });
    for (const MetricFamily* family : families) family->appendTo(text);
}

void Counter::appendTo(MetricsText& text) const {
    text.family(name_, help_, "counter");
    text.sample(name_, {}, value());
}

// lower_bound finds the first bound not below seconds, so a value equal to a bound counts under
// it: 5 goes to index 1, 5.1 to index 2 and 7201 to the extra index 11.
void DurationHistogram::observe(double seconds) {
    size_t bucket = static_cast<size_t>(std::lower_bound(kBounds.begin(), kBounds.end(), seconds) - kBounds.begin());
    buckets[bucket].fetch_add(1, std::memory_order_relaxed);
    sum.fetch_add(seconds, std::memory_order_relaxed);
}

// The buckets are stored apart and added up here: observations of 0.5, 3 and 3 show 1 at bound 1
// and 3 from bound 5 on. The total uses the same running count, so it equals the "+Inf" sample
// even while other threads observe.
void DurationHistogram::appendTo(MetricsText& text) const {
    text.family(name_, help_, "histogram");
    String bucketName = String(name_) + "_bucket";
    uint64_t count = 0;
    for (size_t i = 0; i < buckets.size(); ++i) {
        count += buckets[i].load(std::memory_order_relaxed);
        String bound = i < kBounds.size() ? numberText(kBounds[i]) : String("+Inf");
        text.sample(bucketName.view(), {{"le", bound.view()}}, count);
    }
    text.sample((String(name_) + "_sum").view(), {}, sum.load(std::memory_order_relaxed));
    text.sample((String(name_) + "_count").view(), {}, count);
}
