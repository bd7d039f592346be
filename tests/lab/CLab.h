#pragma once
// A private lab (scripts/lab) for one test or benchmark: its own state root,
// zelvscd, virtual readers and pcscd, stopped and removed with the object.
//
// While a CLab lives, this process's ZELVSC_ROOT and ZELVSC_DEVDIR name its
// root, and the process's PC/SC socket leads to its pcscd. pcsc-lite reads
// PCSCLITE_CSOCK_NAME once per process, so the variable names a link in a
// folder of this process that each new lab points at its own pcscd.

#include <string>
#include <sys/types.h>

class CLab {
public:
    // readers: the number of virtual readers to install.
    explicit CLab(unsigned readers = 1, const std::string& labArguments = "");
    ~CLab();
    CLab(const CLab&) = delete;
    CLab& operator=(const CLab&) = delete;

    // Points this process's PC/SC clients at its socket link, which leads
    // nowhere while no lab runs.
    static void UseProcessSocket();

    bool IsReady() const { return m_bReady; }
    const std::string& GetRoot() const { return m_strRoot; }
    const std::string& GetBin() const { return m_strBin; }
    // The lab's own pcscd socket, for programs started from here.
    const std::string& GetPcscSocket() const { return m_strSocket; }

    // Runs a shell command with the lab's environment; gives its exit status
    // and, when output is given, what it wrote on stdout and stderr.
    int Run(const std::string& command, std::string* output = nullptr) const;
    // Cuts and restores this process's way to the lab's pcscd, as if pcscd
    // were not running, while the lab goes on.
    void DetachPcsc() const;
    bool AttachPcsc() const;
    // Restarts the lab's pcscd through its supervisor and waits until it answers.
    bool RestartPcscd() const;

private:
    pid_t m_nPid = -1;
    int m_hInput = -1;  // the lab's command ends when this closes
    bool m_bReady = false;
    std::string m_strRoot, m_strBin, m_strSocket;
};
