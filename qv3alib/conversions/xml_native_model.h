// The native DICOM XML model (PS3.19): the writer behind
// QV_Message_To_XML_Native and the reader behind QV_XML_Native_To_Message.
#pragma once

#include "objects/records.h"
#include "qv3msg.h"
#include "streams/stream_context.h"

namespace qv::conversions {

int MessageToXMLNative(MsgObj* object, StreamWriteContext* context, int options);
int XMLNativeToMessage(MsgObj* object, void* userInfo, ConversionReadFunction read);

}  // namespace qv::conversions
