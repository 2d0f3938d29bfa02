// One running window per user: the window listens on a local socket of its own, and a second
// launch hands its files to it and ends instead of opening a second window that would contend
// for the serial port. What arrives on the socket is outside input: one open request, bounded in
// size and count, of absolute UTF-8 paths; anything else is dropped and reported.
//
// An open request is "Q47DPV-OPEN/1\n", the number of paths as 4 bytes (big-endian), then each
// path as its length in 4 bytes (big-endian) and its UTF-8 bytes. The window answers a request it
// takes with the one byte OPEN_REQUEST_ACCEPTED and closes the connection; anything it refuses is
// closed without an answer.
#pragma once

#include <QByteArray>
#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace q47 {

inline constexpr int OPEN_REQUEST_MAX_BYTES = 64 * 1024;
inline constexpr int OPEN_REQUEST_MAX_FILES = 32;
inline constexpr int OPEN_REQUEST_MAX_PATH_BYTES = 4096;
inline constexpr char OPEN_REQUEST_ACCEPTED = '\x06';
// How long the window waits for a whole request once a launch has connected.
inline constexpr int OPEN_REQUEST_READ_TIMEOUT_MS = 2000;

// The request for the paths (absolute, each opened in order; none: just come to the front).
// Fails with an Error saying which bound a path breaks (too many, too long, relative, NUL).
QByteArray encode_open_request(const QStringList& paths);

struct OpenRequestParse {
    enum class State { incomplete, complete, invalid };
    State state = State::incomplete;
    QStringList paths;  // when complete
    QString problem;    // when invalid: what was wrong, without the bytes themselves
};
// Reads a request from the bytes received so far: incomplete while more may make it whole,
// invalid as soon as the bytes cannot be the start of a valid request.
OpenRequestParse parse_open_request(const QByteArray& bytes);

// The socket's name for a program ("q47dpv", "q47dpv-demo"): a file named after the program and
// the user's id in runtime_dir (the user's runtime folder when empty); on Windows a pipe name with
// the user's name.
QString window_socket_name(const QString& program, const QString& runtime_dir = QString());

// The window's end of the socket. Listens for the user only; a socket file left by a window that
// crashed (the name exists, nobody answers) is removed first.
class WindowServer : public QObject {
    Q_OBJECT
  public:
    explicit WindowServer(QObject* parent = nullptr);
    // Whether it listens now; problem() says why not.
    bool listen(const QString& name);
    bool listening() const { return server_.isListening(); }
    QString problem() const { return problem_; }
    // How long a connected launch has to send its whole request.
    void set_read_timeout_ms(int ms) { read_timeout_ms_ = ms; }

  signals:
    // A whole, valid request arrived: open these files (none: come to the front).
    void files_arrived(const QStringList& paths);
    // A connection was dropped; the reason, for the log.
    void request_refused(const QString& why);

  private:
    void take_connection();

    QLocalServer server_;
    QString problem_;
    int read_timeout_ms_ = OPEN_REQUEST_READ_TIMEOUT_MS;
};

// What a launch found when it offered its files to a running window.
enum class HandOver {
    handed,     // the running window took them
    no_window,  // nothing listens on the name (none there, or a stale socket file)
    refused,    // a window answered the connection but not the request
};
// Offers the request to a window listening on name. Blocks for at most timeout_ms; may run on a
// thread without an event loop.
HandOver hand_over_files(const QString& name, const QByteArray& request, int timeout_ms = 3000);

// The start of a window program: either its files go to the window of the program already
// running (which comes to the front), or the server listens for the next launch, a stale socket
// replaced. exit_code is set when the program ends here (0: handed over; otherwise a line on
// stderr says why). A server that cannot listen still gives a window: its problem() is logged.
struct SingleWindow {
    std::optional<int> exit_code;
    std::unique_ptr<WindowServer> server;  // when the window starts
};
// program: "q47dpv" or "q47dpv-demo", so a demo never hands files to a real window; runtime_dir
// as for window_socket_name.
SingleWindow claim_single_window(const QString& program, const QStringList& paths,
                                 const QString& runtime_dir = QString());

}  // namespace q47
