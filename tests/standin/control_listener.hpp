#pragma once

#include "standin/standin_server.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

// The control listener of the stand-in executable: lets a test process outside the stand-in
// change the service "as another user", script faults and read the state and the request log,
// over plain HTTP on 127.0.0.1 only. Every route sits under "/control/" and wraps the
// StandinServer test API; its requests are neither logged nor faulted like the service's.
//
// Bodies and answers are JSON objects; a refusal is {"error": "<text>"} with 400 (bad body or
// placement), 404 (unknown route or id) or 405 (method). Routes ({id} is a file or folder id):
//   GET    /control/state                    users, contacts, companies, folders, files
//                                            (owner, version, size, sha256), locks
//   GET    /control/requests?since=N         request log after sequence N (no queries,
//                                            headers or bodies, so no secret leaves)
//   GET    /control/files/{id}/content       the file's bytes
//   POST   /control/files                    {name, folderId|contactId|companyId, content |
//                                             contentBase64, mimeType?, visibility?} -> {id}
//   POST   /control/files/{id}/content       {content | contentBase64, mimeType?}
//   POST   /control/files/{id}/rename        {name}
//   POST   /control/files/{id}/move          {folderId?, contactId?, companyId?}
//   DELETE /control/files/{id}
//   POST   /control/files/{id}/lock          {userId}: locked by another desktop of that user
//   DELETE /control/files/{id}/lock
//   POST   /control/folders                  {name, parentId?|contactId?|companyId?} -> {id}
//   POST   /control/folders/{id}/rename      {name}
//   POST   /control/folders/{id}/move        {parentId?, contactId?, companyId?}
//   DELETE /control/folders/{id}             with everything inside it
//   POST   /control/contacts                 {firstName, lastName} | {businessName} -> {id}
//   POST   /control/faults                   {pathPattern, status?, method?, delayMs?,
//                                             dropConnection?, skip?, times?} -> {id}
//   DELETE /control/faults/{id}              one fault; DELETE /control/faults: all of them
//                                            (requests they delay go on at once)
//   POST   /control/latency                  {latencyMs}: every API and storage request is
//                                            answered this long after it arrived (0: at once)
//   GET    /control/load                     {latencyMs, peakRequestsInFlight}: the most API and
//                                            storage requests answered at one time
//   DELETE /control/load/peak                starts that count afresh
namespace vantel::standin {

class ControlListener {
public:
    // `port` 0 picks a free port.
    ControlListener(StandinServer& server, std::uint16_t port);
    ~ControlListener(); // stops the listener
    ControlListener(const ControlListener&) = delete;
    ControlListener& operator=(const ControlListener&) = delete;

    // Binds 127.0.0.1 and starts answering; fails with a text when the port is taken.
    std::expected<void, std::string> start();
    void stop();
    std::uint16_t port() const;
    std::string url() const; // "http://127.0.0.1:<port>/control"

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace vantel::standin
