// The T3 trace of the association parameters of a request and its answer.
#pragma once

struct AssocParmsObj;

enum class AssociationTraceKind : int { Request = 1, Response = 2 };

// Logs the parameters at level T3; writes nothing while T3 is Off.  The
// user identity shows only its type and lengths, never its fields.
void DumpAssociationParameters(const AssocParmsObj* parameters, AssociationTraceKind kind);
