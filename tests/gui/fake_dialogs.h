// Scripted stand-in for the user dialogs: records every box and answers questions and file
// dialogs from a script, so tests see exactly what the user would have been shown.
#pragma once

#include <QString>
#include <ostream>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/user_dialogs.h"
#include "link/error.h"

namespace q47::test {

struct ShownBox {
    QString kind;  // "info", "warning", "error", "question", "yes/no", "open", "save"
    QString title;
    QString text;
    bool operator==(const ShownBox&) const = default;
};

// Readable boxes in failure messages.
inline void PrintTo(const ShownBox& box, std::ostream* os) {
    *os << '{' << box.kind.toStdString() << ", \"" << box.title.toStdString() << "\", \""
        << box.text.toStdString() << "\"}";
}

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
    bool ask_ok_cancel(const QString& title, const QString& text,
                       bool cancel_is_default = false) override {
        record({"question", title, text});
        {
            std::lock_guard lock(mutex_);
            cancel_defaults.push_back(cancel_is_default);
        }
        std::lock_guard lock(mutex_);
        if (ok_answers.empty()) return false;
        bool answer = ok_answers.front();
        ok_answers.pop_front();
        return answer;
    }
    // A yes/no question takes its answer from the same script: true is Yes.
    bool ask_yes_no(const QString& title, const QString& text) override {
        record({"yes/no", title, text});
        std::lock_guard lock(mutex_);
        if (ok_answers.empty()) return false;
        bool answer = ok_answers.front();
        ok_answers.pop_front();
        return answer;
    }
    std::optional<QString> ask_open_file(const QString& title,
                                         const FileFilters& filters) override {
        record({"open", title, {}});
        record_file_dialog(filters, {});
        return next_file();
    }
    std::optional<QString> ask_save_file(const QString& title, const FileFilters& filters,
                                         const QString& default_extension) override {
        record({"save", title, {}});
        record_file_dialog(filters, default_extension);
        return next_file();
    }
    void open_url(const QString& url) override {
        std::lock_guard lock(mutex_);
        if (open_url_failure) throw Error(*open_url_failure);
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
    // For each question, whether Cancel was its default button.
    std::vector<bool> cancel_defaults;
    // When set, open_url fails with this text, as a system without a browser would.
    std::optional<std::string> open_url_failure;
    // The filters and default extension of each file dialog, in order (empty for an open dialog).
    std::vector<std::pair<FileFilters, QString>> file_dialogs;
    // Called as each box or dialog opens, to see what the window shows behind it.
    std::function<void(const ShownBox&)> on_box;

  private:
    void record_file_dialog(const FileFilters& filters, const QString& default_extension) {
        std::lock_guard lock(mutex_);
        file_dialogs.emplace_back(filters, default_extension);
    }
    void record(ShownBox box) {
        if (on_box) on_box(box);
        std::lock_guard lock(mutex_);
        shown_.push_back(std::move(box));
    }
    std::optional<QString> next_file() {
        std::lock_guard lock(mutex_);
        QString path;
        bool chosen = false;
        if (!file_answers.empty()) {
            chosen = file_answers.front().has_value();
            if (chosen) path = *file_answers.front();
            file_answers.pop_front();
        }
        return chosen ? std::optional<QString>(path) : std::nullopt;
    }

    mutable std::mutex mutex_;
    std::vector<ShownBox> shown_;
};

}  // namespace q47::test
