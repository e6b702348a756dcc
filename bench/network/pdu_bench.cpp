// Building and parsing the largest common A-ASSOCIATE-RQ: 128 presentation
// contexts of three transfer syntaxes each, with roles and an identity.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "core/memory.h"
#include "network/association_parameters.h"
#include "network/pdu_formats.h"
#include "support/bench_library.h"

namespace {

// Builds the request both benchmarks use: fixed titles and identity, a 16384-byte maximum PDU, and
// 128 presentation contexts. Each context gets its own abstract syntax, three proposed transfer
// syntaxes and both roles set; the caller frees it with freeAssociationParameters.
AssocParmsObj* request128() {
  AssocParmsObj* p = qv::network::newAssociationParameters();
  std::strcpy(p->calledAETitle, "STORESCP");
  std::strcpy(p->callingAETitle, "BENCH");
  std::strcpy(p->applicationContextName, "1.2.840.10008.3.1.1.1");
  std::strcpy(p->implementationClassUID, "2.25.70706450900318777471594929855319085362");
  p->maxPduLength = 16384;
  (void)qv::network::allocatePresentationContexts(*p, 128);
  const char* syntaxes[] = {"1.2.840.10008.1.2.1", "1.2.840.10008.1.2", "1.2.840.10008.1.2.2"};
  for (int i = 0; i < 128; ++i) {
    PresentationContextSlot& slot = p->presentationContexts[i];
    // Context IDs are odd: i = 0 gives 1 and i = 127 gives 255, so all 128 fit in a uint8_t.
    slot.presentationContextID = static_cast<uint8_t>(2 * i + 1);
    std::snprintf(slot.abstractSyntaxUID, sizeof slot.abstractSyntaxUID,
                  "1.2.840.10008.5.1.4.1.1.%d", i + 1);
    // Each slot's syntax list is a separate allocation of three entries, which is filled by the
    // next loop.
    slot.proposedSyntaxes =
        static_cast<TransferSyntaxEntry*>(QVI_Malloc(3 * sizeof(TransferSyntaxEntry)));
    slot.proposedSyntaxCount = 3;
    for (int s = 0; s < 3; ++s) std::strcpy(slot.proposedSyntaxes[s].uid, syntaxes[s]);
    slot.scuRole = 1;
    slot.scpRole = 1;
  }
  return p;
}

// Times building the PDU record and serializing it into bytes on each iteration, with the same
// parameters and record reused every time.
void BM_Build128ContextRequest(benchmark::State& state) {
  qv::bench::startLibrary();
  AssocParmsObj* p = request128();
  AssocReqObj* record = qv::network::newAssociateRecord();
  std::vector<uint8_t> bytes;
  for (auto _ : state) {
    (void)Build_Associate_PDU(p, 1, record);
    // The buffer holds the record's pduLength plus six bytes.
    bytes.resize(record->pduLength + 6u);
    Serialize_Associate_PDU(record, p, bytes.data());
    benchmark::DoNotOptimize(bytes.data());
  }
  // Throughput counts the serialized size once per iteration.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  qv::network::freeAssociateRecord(record);
  qv::network::freeAssociationParameters(p);
}

// Serializes once before the loop, then times parsing those bytes and copying the record out into
// fresh parameters. The copy is freed each time, so allocation is part of the timing.
void BM_Parse128ContextRequest(benchmark::State& state) {
  qv::bench::startLibrary();
  AssocParmsObj* p = request128();
  AssocReqObj* record = qv::network::newAssociateRecord();
  (void)Build_Associate_PDU(p, 1, record);
  std::vector<uint8_t> bytes(record->pduLength + 6u);
  Serialize_Associate_PDU(record, p, bytes.data());
  for (auto _ : state) {
    AssocParmsObj* into = qv::network::newAssociationParameters();
    benchmark::DoNotOptimize(QVI_parseAssociate(bytes.data(), bytes.size(), record));
    benchmark::DoNotOptimize(qv::network::copyOutAssociate(*record, 1, *into, nullptr));
    qv::network::freeAssociationParameters(into);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  qv::network::freeAssociateRecord(record);
  qv::network::freeAssociationParameters(p);
}

BENCHMARK(BM_Build128ContextRequest);
BENCHMARK(BM_Parse128ContextRequest);

}  // namespace
