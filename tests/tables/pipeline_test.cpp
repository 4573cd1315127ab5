// The pipeline (tables/pipeline.h) over sources in memory: order with any
// number of workers, failures in order after what was read before them, the
// bytes a progress bar is told of, and stop joining every thread.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/records.h"
#include "tables/pipeline.h"

namespace larkspin::tables {
namespace {

constexpr std::size_t kNever = ~std::size_t{0};

// A source in memory: its records are the `item` elements of `xml`.
struct SourceText {
    std::string name;
    std::string xml;
    bool size_known = true;
    bool cannot_open = false;
    std::size_t fail_at = kNever;  // the record whose read throws
};

// `count` items numbered from `first`, in a root element.
std::string items(int first, int count) {
    std::string xml = "<r>";
    for (int n = first; n < first + count; ++n) xml += "<item n='" + std::to_string(n) + "'/>";
    return xml + "</r>";
}

class MemorySource final : public RecordSource {
public:
    explicit MemorySource(const SourceText& text)
        : name_(std::make_shared<const std::string>(text.name)), text_(text) {
        RecordSplitter splitter("item");
        if (!text.xml.empty()) {  // the splitter has no room to give for nothing
            std::memcpy(splitter.room(text.xml.size()), text.xml.data(), text.xml.size());
            splitter.added(text.xml.size());
        }
        splitter.end();
        Record record;
        while (splitter.next(record)) {
            records_.push_back(record);
            bytes_.emplace_back(record.bytes);
        }
    }

    bool next(Record& record) override {
        if (read_ == text_.fail_at) throw std::runtime_error(text_.name + ": broken");
        if (read_ == records_.size()) return false;
        record = records_[read_];
        record.bytes = bytes_[read_];
        ++read_;
        return true;
    }
    std::shared_ptr<const EntityTable> entities() const override { return nullptr; }
    const std::shared_ptr<const std::string>& name() const override { return name_; }
    std::optional<std::uint64_t> size() const override {
        if (!text_.size_known) return std::nullopt;
        return text_.xml.size();
    }

private:
    std::shared_ptr<const std::string> name_;
    SourceText text_;
    std::vector<Record> records_;
    std::vector<std::string> bytes_;
    std::size_t read_ = 0;
};

class MemorySources final : public RecordSources {
public:
    MemorySources(std::vector<SourceText> texts, int& opened) : texts_(std::move(texts)), opened_(opened) {}

    std::unique_ptr<RecordSource> open_next() override {
        if (next_ == texts_.size()) return nullptr;
        const SourceText& text = texts_[next_++];
        ++opened_;
        if (text.cannot_open) throw std::runtime_error(text.name + ": cannot be opened");
        return std::make_unique<MemorySource>(text);
    }

private:
    std::vector<SourceText> texts_;
    std::size_t next_ = 0;
    int& opened_;
};

RowPlan numbered_plan() {
    RowPlan plan;
    plan.fields.push_back(make_field("n", "@n", ColumnType::Int64));
    return plan;
}

// What a pipeline gave until it ended or failed.
struct Outcome {
    std::vector<std::int64_t> numbers;  // the rows' n, in the order they came
    std::uint64_t covered = 0;
    std::string failure;  // its message; empty when the input ended
};

Outcome run(Pipeline& pipeline) {
    Outcome outcome;
    try {
        while (std::optional<Batch> batch = pipeline.next()) {
            for (std::int64_t row = 0; row < batch->rows; ++row) outcome.numbers.push_back(batch->columns[0].int_at(row));
            outcome.covered += batch->covered;
        }
    } catch (const std::exception& failure) {
        outcome.failure = failure.what();
    }
    return outcome;
}

std::vector<std::int64_t> numbers(int first, int count) {
    std::vector<std::int64_t> result;
    for (int n = first; n < first + count; ++n) result.push_back(n);
    return result;
}

struct PipelineCase {
    const char* name;
    std::vector<SourceText> sources;
    int workers;
    std::size_t chunk_rows;
    std::vector<std::int64_t> numbers;
    std::optional<std::uint64_t> covered;  // checked when given
    std::string failure;
    int opened;  // sources the pipeline opened
};

void PrintTo(const PipelineCase& c, std::ostream* os) { *os << c.name; }

const std::string kTrailing = "<r><item n='0'/></r>   ";

const PipelineCase kPipelineCases[] = {
    {"in order with three workers",
     {{"a.xml", items(0, 40)}, {"b.xml", items(40, 25)}, {"c.xml", items(65, 7)}},
     3, 2, numbers(0, 72), items(0, 40).size() + items(40, 25).size() + items(65, 7).size(), "", 3},
    {"in order with one worker",
     {{"a.xml", items(0, 40)}, {"b.xml", items(40, 25)}},
     1, 3, numbers(0, 65), items(0, 40).size() + items(40, 25).size(), "", 2},
    {"a failure mid-input after the earlier batches, with workers",
     {{"a.xml", items(0, 30)}, {"b.xml", items(30, 20), true, false, 7}, {"c.xml", items(50, 5)}},
     3, 4, numbers(0, 37), std::nullopt, "b.xml: broken", 2},
    {"a failure mid-input after the earlier batches, alone",
     {{"a.xml", items(0, 30)}, {"b.xml", items(30, 20), true, false, 7}, {"c.xml", items(50, 5)}},
     1, 4, numbers(0, 37), std::nullopt, "b.xml: broken", 2},
    {"a failure at a source's first record",
     {{"a.xml", items(0, 3)}, {"b.xml", items(3, 2), true, false, 0}},
     2, 1, numbers(0, 3), std::nullopt, "b.xml: broken", 2},
    {"a source that cannot be opened",
     {{"a.xml", items(0, 9)}, {"b.xml", "", true, true}, {"c.xml", items(9, 1)}},
     2, 2, numbers(0, 9), std::nullopt, "b.xml: cannot be opened", 2},
    {"the first source cannot be opened",
     {{"a.xml", "", true, true}},
     3, 2, {}, std::nullopt, "a.xml: cannot be opened", 1},
    {"empty sources cover their bytes",
     {{"a.xml", "<r>no records</r>"}, {"b.xml", ""}, {"c.xml", items(0, 2)}, {"d.xml", "<r/>"}},
     2, 1, numbers(0, 2), std::string("<r>no records</r>").size() + items(0, 2).size() + 4, "", 4},
    {"a source without a size covers up to its last record",
     {{"a.xml", kTrailing, false}, {"b.xml", kTrailing}},
     1, 5, {0, 0}, kTrailing.find("</r>") + kTrailing.size(), "", 2},
    {"no sources", {}, 3, 2, {}, 0, "", 0},
};

class PipelineTest : public ::testing::TestWithParam<PipelineCase> {};

TEST_P(PipelineTest, BatchesInOrderThenTheFailure) {
    const PipelineCase& c = GetParam();
    int opened = 0;
    Pipeline pipeline(std::make_unique<MemorySources>(c.sources, opened), numbered_plan(),
                      {c.workers, c.chunk_rows, std::size_t{1} << 20});
    const Outcome outcome = run(pipeline);
    EXPECT_EQ(outcome.numbers, c.numbers);
    if (c.covered) {
        EXPECT_EQ(outcome.covered, *c.covered);
    }
    EXPECT_EQ(outcome.failure, c.failure);
    EXPECT_EQ(opened, c.opened);
    // Over: nothing more, and no source read further.
    EXPECT_EQ(run(pipeline).numbers, std::vector<std::int64_t>{});
    EXPECT_EQ(opened, c.opened);
}

INSTANTIATE_TEST_SUITE_P(Cases, PipelineTest, ::testing::ValuesIn(kPipelineCases), [](const auto& info) {
    std::string name = info.param.name;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
});

TEST(Pipeline, ChunksCloseAtTheirBytes) {
    int opened = 0;
    // Each record is 13 bytes: a chunk of 39 bytes closes at its third.
    Pipeline pipeline(std::make_unique<MemorySources>(std::vector<SourceText>{{"a.xml", items(0, 7)}}, opened),
                      numbered_plan(), {1, 100, 39});
    std::vector<std::int64_t> rows;
    while (std::optional<Batch> batch = pipeline.next_with_rows()) rows.push_back(batch->rows);
    EXPECT_EQ(rows, (std::vector<std::int64_t>{3, 3, 1}));
}

// The threads of this process, as the kernel lists them.
int thread_count() {
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return -1;
    int count = 0;
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(tasks);
    return count;
}

// The threads left once `count` is reached or a second has passed: a thread
// that pthread_join has returned for can linger in the list for a moment.
int threads_settled_at(int count) {
    for (int wait = 0; wait < 1000 && thread_count() != count; ++wait) usleep(1000);
    return thread_count();
}

TEST(Pipeline, StopMidwayJoinsEveryThread) {
    int opened = 0;
    std::vector<SourceText> sources;
    for (int i = 0; i < 50; ++i) sources.push_back({"s" + std::to_string(i) + ".xml", items(i * 100, 100)});
    Pipeline pipeline(std::make_unique<MemorySources>(sources, opened), numbered_plan(), {3, 5, 1 << 20});
    ASSERT_TRUE(pipeline.next_with_rows());
    const int running = thread_count();
    const int opened_at_stop = opened;
    pipeline.stop();
    // The two workers are gone; the calling thread was the third.
    EXPECT_EQ(threads_settled_at(running - 2), running - 2);
    EXPECT_FALSE(pipeline.next());
    EXPECT_EQ(opened, opened_at_stop);
}

// One worker looks for an interrupt before each batch, so the second batch
// is never reached. (The pool looks only while its oldest batch is not
// ready, which the workers' speed decides; its failures stop it as this
// one does, in Pipeline::next.)
TEST(Pipeline, AnInterruptStopsTheCall) {
    int opened = 0;
    std::vector<SourceText> sources;
    for (int i = 0; i < 20; ++i) sources.push_back({"s.xml", items(0, 100)});
    WaitHooks hooks;
    int checks = 0;
    hooks.check_interrupt = [&] {
        if (++checks == 2) throw std::runtime_error("interrupted");
    };
    Pipeline pipeline(std::make_unique<MemorySources>(sources, opened), numbered_plan(), {1, 10, 1 << 20}, hooks);
    const Outcome outcome = run(pipeline);
    EXPECT_EQ(outcome.numbers, numbers(0, 10));
    EXPECT_EQ(outcome.failure, "interrupted");
    const int opened_at_stop = opened;
    EXPECT_FALSE(pipeline.next());
    EXPECT_EQ(opened, opened_at_stop);
}

TEST(TableBatches, TablesOfAtMostBatchRows) {
    int opened = 0;
    TableBatches batches(std::make_unique<MemorySources>(
                             std::vector<SourceText>{{"a.xml", items(0, 10)}, {"b.xml", items(10, 3)}}, opened),
                         numbered_plan(), {2, 4, 1 << 20}, {}, 4);
    std::vector<std::int64_t> rows;
    while (std::shared_ptr<const TableData> table = batches.next()) rows.push_back(table->rows);
    // A source's last chunk closes with it; a table takes no part of a batch.
    EXPECT_EQ(rows, (std::vector<std::int64_t>{4, 4, 2, 3}));
}

}  // namespace
}  // namespace larkspin::tables
