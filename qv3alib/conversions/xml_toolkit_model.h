// The toolkit's own XML format: the writer behind QV_Message_To_XML and the
// reader behind QV_XML_To_Message.  A flat list of "Attribute" elements
// (tag, VR, name, creator code, encoding and length as XML attributes, the
// values joined with backslashes as text) in a "FileMetaInfo" and a
// "DataSet" section; items nest as "Item" elements inside their sequence.
#pragma once

#include "objects/records.h"
#include "qv3msg.h"
#include "streams/stream_context.h"

namespace qv::conversions {

// Option bit of the toolkit XML writer: binary values as Base64, not as
// hexadecimal pairs.
constexpr int kToolkitXmlBase64 = 0x10;

int MessageToDcmXml(MsgObj* object, StreamWriteContext* context, int options);
int DcmXmlToMessage(MsgObj* object, void* userInfo, ConversionReadFunction read);

}  // namespace qv::conversions
