#pragma once

// The bare client the transfer benchmarks measure the engine against: chains of plain libcurl
// requests (a file's download link, then its bytes; an upload slot, the bytes, the confirm), a
// given number of chains at a time on one multi handle and so one connection cache. With one at
// a time it is the simplest possible client; with several it is what a client that keeps that
// many transfers in flight can reach.

#include <curl/curl.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantel::benchmarks {

struct BareRequest {
    std::string url;
    std::string method = "GET"; // GET, POST or PUT
    std::string body;           // sent with POST and PUT
    curl_slist* headers = nullptr;
};

// What a chain does next: send a request, or end (done or failed).
struct BareStep {
    enum class Kind { Send, Done, Failed };
    Kind kind = Kind::Done;
    BareRequest request;

    static BareStep send(BareRequest request) { return {Kind::Send, std::move(request)}; }
    static BareStep done() { return {}; }
    static BareStep failed() { return {Kind::Failed, {}}; }
};

// The next step of chain `chain` after its `step`th answer (step 0: nothing sent yet; then the
// HTTP status, 0 when the transfer failed, and the body of the last answer).
using BareChain =
    std::function<BareStep(std::size_t chain, int step, long status, const std::string& reply)>;

// Runs chains 0 .. count-1 with at most `in_flight` of them under way at once; returns how many
// ended done.
inline std::size_t run_bare_chains(std::size_t count, std::size_t in_flight,
                                   const BareChain& next) {
    struct Slot {
        CURL* easy = nullptr;
        std::size_t chain = 0;
        int step = 0;
        BareRequest request; // kept while its transfer runs: libcurl reads the body from it
        std::string reply;
    };
    const auto collect = +[](char* data, size_t size, size_t n, void* user) -> size_t {
        static_cast<std::string*>(user)->append(data, size * n);
        return size * n;
    };

    CURLM* multi = curl_multi_init();
    curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, static_cast<long>(in_flight));
    std::vector<Slot> slots(in_flight);
    std::size_t next_chain = 0;
    std::size_t done = 0;
    std::size_t active = 0;

    // Moves the slot's chain on; false when the chain has ended.
    const auto advance = [&](Slot& slot, long status) {
        auto step = next(slot.chain, slot.step, status, slot.reply);
        slot.reply.clear();
        if (step.kind != BareStep::Kind::Send) {
            done += step.kind == BareStep::Kind::Done ? 1 : 0;
            return false;
        }
        ++slot.step;
        slot.request = std::move(step.request);
        const auto& r = slot.request;
        curl_easy_reset(slot.easy);
        curl_easy_setopt(slot.easy, CURLOPT_URL, r.url.c_str());
        curl_easy_setopt(slot.easy, CURLOPT_HTTPHEADER, r.headers);
        curl_easy_setopt(slot.easy, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(slot.easy, CURLOPT_WRITEDATA, &slot.reply);
        curl_easy_setopt(slot.easy, CURLOPT_PRIVATE, &slot);
        if (r.method != "GET") {
            curl_easy_setopt(slot.easy, CURLOPT_POSTFIELDS, r.body.data());
            curl_easy_setopt(slot.easy, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(r.body.size()));
            if (r.method != "POST") {
                curl_easy_setopt(slot.easy, CURLOPT_CUSTOMREQUEST, r.method.c_str());
            }
        }
        curl_multi_add_handle(multi, slot.easy);
        ++active;
        return true;
    };
    // Gives the slot the next chain that has a request to send; false when none is left.
    const auto assign = [&](Slot& slot) {
        while (next_chain < count) {
            slot.chain = next_chain++;
            slot.step = 0;
            if (advance(slot, 0)) {
                return true;
            }
        }
        return false;
    };

    for (auto& slot : slots) {
        slot.easy = curl_easy_init();
        assign(slot);
    }
    while (active > 0) {
        int running = 0;
        curl_multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg != CURLMSG_DONE) {
                continue;
            }
            CURL* easy = msg->easy_handle;
            const CURLcode result = msg->data.result;
            Slot* slot = nullptr;
            curl_easy_getinfo(easy, CURLINFO_PRIVATE, &slot);
            curl_multi_remove_handle(multi, easy);
            --active;
            long status = 0;
            if (result == CURLE_OK) {
                curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
            }
            if (!advance(*slot, status)) {
                assign(*slot);
            }
        }
        if (active > 0) {
            curl_multi_poll(multi, nullptr, 0, 100, nullptr);
        }
    }
    for (auto& slot : slots) {
        curl_easy_cleanup(slot.easy);
    }
    curl_multi_cleanup(multi);
    return done;
}

} // namespace vantel::benchmarks
