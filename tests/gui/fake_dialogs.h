// Scripted stand-in for the user dialogs: records every box and answers questions and file
// dialogs from a script, so tests see exactly what the user would have been shown.
#pragma once

#include <QString>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "app/user_dialogs.h"

namespace q47::test {

struct ShownBox {
    QString kind;  // "info", "warning", "error", "question", "open", "save"
    QString title;
    QString text;
    bool operator==(const ShownBox&) const = default;
};

class FakeDialogs : public UserDialogs {
  public:
    void show_info(const QString& title, const QString& text) override {
        record({"info", title, text});
    }
    void show_warning(const QString& title, const QString& text) override {
        record({"warning", title, text});
    }
    void show_error(const QString& title, const QString& text) override {
        record({"error", title, text});
    }
    bool ask_ok_cancel(const QString& title, const QString& text) override {
        record({"question", title, text});
        std::lock_guard lock(mutex_);
        if (ok_answers.empty()) return false;
        bool answer = ok_answers.front();
        ok_answers.pop_front();
        return answer;
    }
    std::optional<QString> ask_open_file(const QString& title, const FileFilters&) override {
        record({"open", title, {}});
        return next_file();
    }
    std::optional<QString> ask_save_file(const QString& title, const FileFilters&,
                                         const QString&) override {
        record({"save", title, {}});
        return next_file();
    }
    void open_url(const QString& url) override {
        std::lock_guard lock(mutex_);
        opened_urls.push_back(url);
    }

    std::vector<ShownBox> boxes() const {
        std::lock_guard lock(mutex_);
        return shown_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        shown_.clear();
    }

    // The script: answers taken in order; an empty script answers Cancel.
    std::deque<bool> ok_answers;
    std::deque<std::optional<QString>> file_answers;
    std::vector<QString> opened_urls;
    // Called as each box is shown, before it is recorded: lets a test see the state at that moment.
    std::function<void(const ShownBox&)> on_box;

  private:
    void record(ShownBox box) {
        if (on_box) on_box(box);
        std::lock_guard lock(mutex_);
        shown_.push_back(std::move(box));
    }
    std::optional<QString> next_file() {
        std::lock_guard lock(mutex_);
        if (file_answers.empty()) return std::nullopt;
        auto answer = file_answers.front();
        file_answers.pop_front();
        return answer;
    }

    mutable std::mutex mutex_;
    std::vector<ShownBox> shown_;
};

}  // namespace q47::test
