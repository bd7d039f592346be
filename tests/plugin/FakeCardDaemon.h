#pragma once
// A tiny card-socket server for the plugin's tests: it speaks the card wire
// for a set of readers, each with a card or none, and records what it got.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vdriver/card_wire.h"

class FakeCardDaemon {
public:
    struct Reader {
        bool present = false;
        std::vector<std::uint8_t> atr;
        std::uint32_t generation = 0;
    };

    explicit FakeCardDaemon(std::string socketPath);
    ~FakeCardDaemon();

    void Start();
    // Closes the listener and every connection, as a daemon that exits.
    void Stop();

    void AddReader(std::uint32_t number);
    // Inserts (atr not empty) or removes the card and pushes the event.
    void SetCard(std::uint32_t number, std::vector<std::uint8_t> atr);
    // Replaces the card by another one without a look in between.
    void ExchangeCard(std::uint32_t number, std::vector<std::uint8_t> atr);
    // The next reply starts with a wrong magic.
    void CorruptNextReply() { m_bCorrupt = true; }
    // Whether the daemon answers a request connection's hello.
    void SetAnswerHello(bool answer) { m_bAnswerHello = answer; }

    std::vector<std::vector<std::uint8_t>> Transmits();
    std::vector<std::uint32_t> ControlCodes();
    int EventConnections();

private:
    struct Connection {
        int fd;
        bool hello = false;
        bool events = false;
        std::uint32_t reader = 0;
    };
    void Run();
    void Handle(int fd);
    void Reply(Connection& c, std::uint8_t op, std::uint32_t status, const std::vector<std::uint8_t>& payload);
    void PushEvents(std::uint32_t number);

    const std::string m_path;
    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
    std::mutex m_mtx;
    std::map<std::uint32_t, Reader> m_readers;
    std::vector<Connection> m_connections;
    std::vector<std::vector<std::uint8_t>> m_transmits;
    std::vector<std::uint32_t> m_controls;
    std::atomic<bool> m_bCorrupt{false};
    std::atomic<bool> m_bAnswerHello{true};
};
