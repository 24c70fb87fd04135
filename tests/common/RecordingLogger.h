/*
 * Stores what a component logs so that a test can query it afterwards. Calls through the Logger
 * interface append to one shared list and one attribute map, and the query methods hand back
 * copies. One mutex guards both containers, since records may arrive from a thread other than the
 * test's, and a returned copy stays as it was while logging goes on.
 */
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Logger.h"

// A Logger that keeps every record and attribute, for checking what a component logs.
class RecordingLogger : public velor::Logger {
public:
    struct Record {
        velor::LogSeverity severity;
        std::string message;
        std::thread::id thread;  // the thread that logged it
    };

    void log(velor::LogSeverity severity, const std::string& message) override {
        std::lock_guard lock(mutex);
        records.push_back({severity, message, std::this_thread::get_id()});
    }
    void addAttribute(const std::string& name, const std::string& value) override {
        std::lock_guard lock(mutex);
        attributes.emplace(name, value);  // the first value stays
    }

    std::vector<Record> Records() const {
        std::lock_guard lock(mutex);
        return records;
    }
    // What one thread logged: the caller's own records, without the interrupt thread's.
    std::vector<Record> RecordsOf(std::thread::id thread) const {
        std::lock_guard lock(mutex);
        std::vector<Record> own;
        for (const auto& record : records) {
            if (record.thread == thread) own.push_back(record);
        }
        return own;
    }
    std::vector<std::string> Messages(velor::LogSeverity severity) const {
        std::lock_guard lock(mutex);
        std::vector<std::string> messages;
        for (const auto& record : records) {
            if (record.severity == severity) messages.push_back(record.message);
        }
        return messages;
    }
    // An attribute that was never added reads as "", the same as one added with an empty value.
    std::string Attribute(const std::string& name) const {
        std::lock_guard lock(mutex);
        auto it = attributes.find(name);
        return it == attributes.end() ? "" : it->second;
    }
    // Empties the records but keeps the attributes, so values set before a Clear can still be
    // checked after it.
    void Clear() {
        std::lock_guard lock(mutex);
        records.clear();
    }

private:
    // Mutable because the const queries lock it too.
    mutable std::mutex mutex;
    std::vector<Record> records;
    std::map<std::string, std::string> attributes;
};
