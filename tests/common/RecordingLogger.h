#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Logger.h"

// A Logger that keeps every record and attribute, for checking what a component logs.
class RecordingLogger : public velor::Logger {
public:
    struct Record {
        velor::LogSeverity severity;
        std::string message;
    };

    void log(velor::LogSeverity severity, const std::string& message) override {
        std::lock_guard lock(mutex);
        records.push_back({severity, message});
    }
    void addAttribute(const std::string& name, const std::string& value) override {
        std::lock_guard lock(mutex);
        attributes.emplace(name, value);  // the first value stays
    }

    std::vector<Record> Records() const {
        std::lock_guard lock(mutex);
        return records;
    }
    std::vector<std::string> Messages(velor::LogSeverity severity) const {
        std::lock_guard lock(mutex);
        std::vector<std::string> messages;
        for (const auto& record : records) {
            if (record.severity == severity) messages.push_back(record.message);
        }
        return messages;
    }
    std::string Attribute(const std::string& name) const {
        std::lock_guard lock(mutex);
        auto it = attributes.find(name);
        return it == attributes.end() ? "" : it->second;
    }
    void Clear() {
        std::lock_guard lock(mutex);
        records.clear();
    }

private:
    mutable std::mutex mutex;
    std::vector<Record> records;
    std::map<std::string, std::string> attributes;
};
