// Our Modbus TCP frames against an outside implementation: libmodbus's own
// client sends its requests to a server built on our parser and encoders, and
// must take our answers; then a table of frames that must be refused.

#include "netloop/mbap.h"

#include <gtest/gtest.h>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

#include "device/modbus_frame.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Serves one connection on a loopback port: parses each request with
// ParseAdu and answers reads with register number + 1000, writes with their
// echo, and register 999 with exception 2.
class OurServer {
public:
    // Binds to loopback with port 0 so the kernel chooses a free port, which getsockname reads
    // back before the server thread starts.
    OurServer() {
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(listen_, 1);
        getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    // Serve polls stop_ every 20 ms and reads only after a poll reports data, so join returns soon
    // whether or not a client came.
    ~OurServer() {
        stop_ = true;
        thread_.join();
        close(listen_);
    }
    uint16_t Port() const { return port_; }
    // Requests as ParseAdu saw them: transaction, unit, then the PDU.
    std::vector<Bytes> Seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

    // The requests' frames as they came.
    std::vector<Bytes> Raw() const {
        std::lock_guard lock(mutex_);
        return raw_;
    }

private:
    // Waits for one client, then appends each read to one buffer and hands ParseAdu the whole of
    // it. A Complete frame is recorded, answered and erased by its size, and the loop tries again.
    // Several frames in one read and a frame split across reads are both served, while an
    // Incomplete result waits for more bytes.
    void Serve() {
        pollfd p{listen_, POLLIN, 0};
        while (!stop_ && poll(&p, 1, 20) <= 0) {
        }
        if (stop_) return;
        const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        Bytes in;
        uint8_t buf[512];
        while (!stop_) {
            pollfd q{fd, POLLIN, 0};
            if (poll(&q, 1, 20) <= 0) continue;
            const ssize_t n = read(fd, buf, sizeof buf);
            // End of stream or a read error ends the connection.
            if (n <= 0) break;
            in.insert(in.end(), buf, buf + n);
            for (;;) {
                const netloop::Parsed parsed = netloop::ParseAdu(in);
                if (parsed.status != netloop::ParseStatus::Complete) break;
                {
                    std::lock_guard lock(mutex_);
                    // The frame's bytes are kept for Raw before they are erased from the buffer.
                    raw_.emplace_back(in.begin(), in.begin() + static_cast<long>(parsed.size));
                }
                Answer(fd, parsed.adu);
                in.erase(in.begin(), in.begin() + static_cast<long>(parsed.size));
            }
        }
        close(fd);
    }

    // Records the transaction (high byte first), the unit and the PDU for Seen, then answers from
    // the PDU's register and count-or-value words. Register 999 gets exception 2 under either
    // function. A read gets 1000 + register + i for each register asked; anything else is echoed
    // as a write. Example: reading 4 from register 4 returns 1004 to 1007.
    void Answer(int fd, const netloop::Adu& adu) {
        Bytes record = {static_cast<uint8_t>(adu.transaction >> 8),
                        static_cast<uint8_t>(adu.transaction), adu.unit};
        record.insert(record.end(), adu.pdu.begin(), adu.pdu.end());
        {
            std::lock_guard lock(mutex_);
            seen_.push_back(record);
        }
        uint8_t out[netloop::kMaxAduSize];
        size_t size = 0;
        const uint8_t function = adu.pdu[0];
        const uint16_t reg = static_cast<uint16_t>(adu.pdu[1] << 8 | adu.pdu[2]);
        const uint16_t value = static_cast<uint16_t>(adu.pdu[3] << 8 | adu.pdu[4]);
        if (reg == 999) {
            size = netloop::EncodeException(adu.transaction, adu.unit, function, 2, out);
        } else if (function == device::kFnReadHolding) {
            std::vector<uint16_t> regs;
            for (uint16_t i = 0; i < value; ++i)
                regs.push_back(static_cast<uint16_t>(1000 + reg + i));
            size = netloop::EncodeReadAnswer(adu.transaction, adu.unit, regs, out);
        } else {
            size = netloop::EncodeWriteAnswer(adu.transaction, adu.unit, reg, value, out);
        }
        [[maybe_unused]] const ssize_t w = write(fd, out, size);
    }

    int listen_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<Bytes> seen_;
    std::vector<Bytes> raw_;
};

// libmodbus must take our read, write and exception answers, the 125-register read included;
// EMBXILADD is libmodbus's errno for exception code 2.
TEST(Mbap, LibmodbusClientTalksToOurFrames) {
    OurServer server;
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", server.Port());
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(modbus_connect(ctx), 0);
    modbus_set_slave(ctx, 7);

    uint16_t regs[125] = {};
    ASSERT_EQ(modbus_read_registers(ctx, 4, 4, regs), 4);
    EXPECT_EQ(regs[0], 1004);
    EXPECT_EQ(regs[3], 1007);
    // The last of 125 registers from 100 is register 224, which the server answers with 1000 + 224
    // = 1224.
    ASSERT_EQ(modbus_read_registers(ctx, 100, 125, regs), 125);  // the largest read
    EXPECT_EQ(regs[124], 1224);
    EXPECT_EQ(modbus_write_register(ctx, 51, 0xC0DE), 1);
    EXPECT_EQ(modbus_read_registers(ctx, 999, 1, regs), -1);
    EXPECT_EQ(errno, EMBXILADD);
    EXPECT_EQ(modbus_write_register(ctx, 999, 1), -1);
    EXPECT_EQ(errno, EMBXILADD);
    modbus_close(ctx);
    modbus_free(ctx);

    // What our parser made of libmodbus's requests: its transaction ids count
    // up from its own start, the unit and PDU are as asked.
    const std::vector<Bytes> seen = server.Seen();
    // Five requests: three that succeed and the two aimed at register 999.
    ASSERT_EQ(seen.size(), 5u);
    const std::vector<Bytes> pdus = {{7, 3, 0, 4, 0, 4},
                                     {7, 3, 0, 100, 0, 125},
                                     {7, 6, 0, 51, 0xC0, 0xDE},
                                     {7, 3, 0x03, 0xE7, 0, 1},
                                     {7, 6, 0x03, 0xE7, 0, 1}};
    for (size_t i = 0; i < seen.size(); ++i) {
        // Skips the two transaction bytes; what is left is the unit, then the function, then
        // register and count or value, each high byte first. Example: 0x03, 0xE7 is register 999.
        EXPECT_EQ(Bytes(seen[i].begin() + 2, seen[i].end()), pdus[i]) << i;
        if (i > 0) {
            const int tid = seen[i][0] << 8 | seen[i][1];
            const int before = seen[i - 1][0] << 8 | seen[i - 1][1];
            // Each id is the one before it plus one, and the mask makes 0xFFFF wrap to 0.
            EXPECT_EQ(tid, (before + 1) & 0xFFFF) << i;
        }
    }

    // Our encoder gives libmodbus's requests byte for byte.
    const std::vector<Bytes> raw = server.Raw();
    ASSERT_EQ(raw.size(), pdus.size());
    // Rebuilds each request from its PDU and uses the transaction id libmodbus sent, so the
    // comparison tests only our header and byte layout.
    for (size_t i = 0; i < raw.size(); ++i) {
        const Bytes& pdu = pdus[i];
        exchange::Request r;
        r.unit = pdu[0];
        r.function = static_cast<exchange::Function>(pdu[1]);
        r.address = static_cast<uint16_t>(pdu[2] << 8 | pdu[3]);
        r.value = static_cast<uint16_t>(pdu[4] << 8 | pdu[5]);
        uint8_t out[netloop::kRequestSize];
        netloop::EncodeRequest(r, static_cast<uint16_t>(raw[i][0] << 8 | raw[i][1]), out);
        EXPECT_EQ(Bytes(out, out + sizeof out), raw[i]) << i;
    }
}

// The header's fields in their places: transaction id high byte first.
TEST(Mbap, RequestBytes) {
    exchange::Request read{
        .unit = 7, .function = exchange::Function::ReadHolding, .address = 4, .value = 4};
    uint8_t out[netloop::kRequestSize];
    netloop::EncodeRequest(read, 0x1234, out);
    // After the transaction come protocol id 0 and length 6: the unit plus five PDU bytes.
    EXPECT_EQ(Bytes(out, out + sizeof out), (Bytes{0x12, 0x34, 0, 0, 0, 6, 7, 3, 0, 4, 0, 4}));
    exchange::Request write{
        .unit = 7, .function = exchange::Function::WriteSingle, .address = 51, .value = 0xC0DE};
    netloop::EncodeRequest(write, 0xFFFF, out);
    EXPECT_EQ(Bytes(out, out + sizeof out),
              (Bytes{0xFF, 0xFF, 0, 0, 0, 6, 7, 6, 0, 51, 0xC0, 0xDE}));
}

// Incomplete lasts until the six-byte header and the body its length announces are both present;
// protocol 1 and lengths 2 and 255 are Bad at once, while 254 still waits. size is the length of
// the first frame only, and 0 unless the result is Complete.
TEST(Mbap, ParseTable) {
    struct Row {
        const char* name;
        Bytes in;
        netloop::ParseStatus status;
        size_t size;
    };
    // Transaction 9, protocol 0, length 3: unit 1 and the two-byte PDU, nine bytes in all.
    const Bytes exception = {0, 9, 0, 0, 0, 3, 1, 0x83, 2};
    Bytes twoFrames = exception;
    twoFrames.insert(twoFrames.end(), exception.begin(), exception.end());
    const Row rows[] = {
        {"header not whole", {0, 9, 0, 0, 0}, netloop::ParseStatus::Incomplete, 0},
        {"body not whole", {0, 9, 0, 0, 0, 3, 1, 0x83}, netloop::ParseStatus::Incomplete, 0},
        {"exception", exception, netloop::ParseStatus::Complete, 9},
        {"first of two", twoFrames, netloop::ParseStatus::Complete, 9},
        {"protocol 1", {0, 9, 0, 1, 0, 3, 1, 0x83, 2}, netloop::ParseStatus::Bad, 0},
        {"length 2", {0, 9, 0, 0, 0, 2, 1, 0x83}, netloop::ParseStatus::Bad, 0},
        {"length 255", {0, 9, 0, 0, 0, 255, 1}, netloop::ParseStatus::Bad, 0},
        {"length 254", {0, 9, 0, 0, 0, 254, 1}, netloop::ParseStatus::Incomplete, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const netloop::Parsed p = netloop::ParseAdu(row.in);
        EXPECT_EQ(p.status, row.status);
        EXPECT_EQ(p.size, row.size);
    }
    const netloop::Parsed p = netloop::ParseAdu(exception);
    EXPECT_EQ(p.adu.transaction, 9);
    EXPECT_EQ(p.adu.unit, 1);
    EXPECT_EQ(Bytes(p.adu.pdu.begin(), p.adu.pdu.end()), (Bytes{0x83, 2}));
}

// CheckedReply accepts a read answer only from the asked unit, with function 3 and a byte count
// equal both to twice the registers asked and to the bytes that follow. An exception counts only
// for the asked function plus 0x80, with exactly one nonzero code. A write answer counts only as
// an exact echo of register and value.
TEST(Mbap, AnswerCheckTable) {
    const exchange::Request read{
        .unit = 1, .function = exchange::Function::ReadHolding, .address = 2, .value = 2};
    const exchange::Request write{
        .unit = 1, .function = exchange::Function::WriteSingle, .address = 50, .value = 0x5A02};
    using exchange::Outcome;
    struct Row {
        const char* name;
        // Held by reference so the loop can tell read rows from write rows by comparing addresses.
        const exchange::Request& request;
        uint8_t unit;
        Bytes pdu;
        Outcome outcome;
    };
    const Row rows[] = {
        {"read", read, 1, {3, 4, 1, 2, 3, 4}, Outcome::Answered},
        {"other unit", read, 2, {3, 4, 1, 2, 3, 4}, Outcome::BadFrame},
        {"byte count off", read, 1, {3, 2, 1, 2}, Outcome::BadFrame},
        {"byte count lies", read, 1, {3, 4, 1, 2}, Outcome::BadFrame},
        {"other function", read, 1, {4, 4, 1, 2, 3, 4}, Outcome::BadFrame},
        {"exception", read, 1, {0x83, 2}, Outcome::Exception},
        {"exception of another function", read, 1, {0x86, 2}, Outcome::BadFrame},
        {"exception too long", read, 1, {0x83, 2, 0}, Outcome::BadFrame},
        {"exception code 0", read, 1, {0x83, 0}, Outcome::BadFrame},
        {"write echo", write, 1, {6, 0, 50, 0x5A, 0x02}, Outcome::Answered},
        {"write echo of another value", write, 1, {6, 0, 50, 0x5A, 0x03}, Outcome::BadFrame},
        {"write echo of another register", write, 1, {6, 0, 51, 0x5A, 0x02}, Outcome::BadFrame},
        {"empty", read, 1, {}, Outcome::BadFrame},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const exchange::Reply reply = exchange::CheckedReply(row.request, row.unit, row.pdu);
        EXPECT_EQ(reply.outcome, row.outcome);
        if (row.outcome == Outcome::Exception) {
            EXPECT_EQ(reply.exception, 2);
        }
        if (row.outcome == Outcome::Answered && &row.request == &read) {
            EXPECT_EQ(Bytes(reply.data.begin(), reply.data.end()), (Bytes{1, 2, 3, 4}));
        }
    }
}

// Sizes of the frames as the wire has them.
TEST(Mbap, AnswerSizes) {
    uint8_t out[netloop::kMaxAduSize];
    const uint16_t regs[125] = {};
    // A read answer has a 7-byte header, then the function, the byte count and two bytes per
    // register: 7 + 2 + 2·4 = 17, and 9 + 250 = 259 for 125 registers. A write answer is 7 + 5 =
    // 12 bytes, and an exception 7 + 2 = 9.
    EXPECT_EQ(netloop::EncodeReadAnswer(1, 1, std::span(regs, 4), out), 17u);
    EXPECT_EQ(netloop::EncodeReadAnswer(1, 1, regs, out), 259u);
    EXPECT_EQ(netloop::ReadAnswerSize(125), 259u);
    EXPECT_EQ(netloop::EncodeWriteAnswer(1, 1, 50, 0, out), 12u);
    EXPECT_EQ(netloop::EncodeException(1, 1, 3, 2, out), 9u);
}

}  // namespace
