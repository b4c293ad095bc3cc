// A pseudo-terminal pair: the program's side is a real tty (termios, modem
// lines), the test reads and writes the other side.
#pragma once

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>

namespace test_support {

class PtyPair {
public:
    explicit PtyPair(int cols = 80, int rows = 25)
    {
        winsize size{};
        size.ws_col = static_cast<unsigned short>(cols);
        size.ws_row = static_cast<unsigned short>(rows);
        char name[128] = {};
        if (::openpty(&master, &slave, name, nullptr, &size) != 0) {
            master = slave = -1;
            return;
        }
        ::fcntl(master, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave, F_SETFD, FD_CLOEXEC);
        path = name;
    }
    ~PtyPair()
    {
        close_master();
        close_slave();
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool ok() const { return master >= 0; }
    // Closes the test's copy of the program's side, so the program alone holds it.
    void close_slave()
    {
        if (slave >= 0) ::close(slave);
        slave = -1;
    }
    // The far end goes away, as a pulled adapter or a closed terminal window does.
    void close_master()
    {
        if (master >= 0) ::close(master);
        master = -1;
    }

    int master = -1;   // the test's side
    int slave = -1;    // the program's side, open until close_slave()
    std::string path;  // the program's side by name, /dev/pts/N
};

} // namespace test_support
