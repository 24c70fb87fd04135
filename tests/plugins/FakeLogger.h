#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Logger.h"

namespace fake {

// What a FakeLogger saw; outlives the logger, which the HV drivers own and delete.
struct LogBook {
    struct Record {
        velor::LogSeverity severity;
        std::string message;
        std::map<std::string, std::string> attributes;  // as attached when the record was made
        size_t busTransactions;  // transactions on the bus when the record was made
    };
    std::vector<Record> records;
    std::map<std::string, std::string> attributes;
    std::function<size_t()> busCount = [] { return size_t{0}; };
    bool destroyed = false;

    std::vector<Record> With(velor::LogSeverity severity) const {
        std::vector<Record> found;
        for (const Record& r : records) {
            if (r.severity == severity) found.push_back(r);
        }
        return found;
    }
};

class FakeLogger final : public velor::Logger {
  public:
    explicit FakeLogger(std::shared_ptr<LogBook> book) : book(std::move(book)) {}
    ~FakeLogger() override { book->destroyed = true; }

    void log(velor::LogSeverity severity, const std::string& message) override {
        book->records.push_back({severity, message, book->attributes, book->busCount()});
    }

    // The first value of an attribute stays.
    void addAttribute(const std::string& name, const std::string& value) override {
        book->attributes.emplace(name, value);
    }

  private:
    std::shared_ptr<LogBook> book;
};

}  // namespace fake
