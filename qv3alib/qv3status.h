/*
 * qv3status.h - every status the toolkit returns, with its fixed text.
 *
 * One row per status: symbolic name, number, text (NULL where the status has
 * no text of its own and QV_Error_Message answers "Unknown Error").  The enum
 * in qv3msg.h and the text table behind QV_Error_Message are both built from
 * this list, so they cannot disagree.  Rows are only ever added.
 */
#ifndef QV3STATUS_H
#define QV3STATUS_H

/* clang-format off */
#define QV_STATUS_LIST(X)                                                                       \
  X(QV_NORMAL_COMPLETION, 1, "Normal Completion")                                               \
  X(QV_ALREADY_REGISTERED, 4000, "Application was already registered")                          \
  X(QV_ASSOCIATION_ABORTED, 4001, "Association was aborted")                                    \
  X(QV_ASSOCIATION_CLOSED, 4002, "Association was closed by peer")                              \
  X(QV_ASSOCIATION_REJECTED, 4003, "Association negotiation failed")                            \
  X(QV_ATTRIBUTE_HAS_VALUES, 4004, "Attribute has value[s] - VR cannot be changed to SQ")       \
  X(QV_BUFFER_TOO_SMALL, 4005, "Value too large for buffer")                                    \
  X(QV_CALLBACK_CANNOT_COMPLY, 4006, "Callback cannot comply")                                  \
  X(QV_CALLBACK_DATA_SIZE_NEGATIVE, 4007, "Callback provided negative data size")               \
  X(QV_CALLBACK_DATA_SIZE_UNEVEN, 4008, "Callback provided uneven data size")                   \
  X(QV_CALLBACK_PARAMETER_ERROR, 4009, "Invalid parameter from callback")                       \
  X(QV_CALLBACK_REGISTERED, 4010, "Not allowed if callback is registered")                      \
  X(QV_CANNOT_COMPLY, 4011, "Callback cannot comply with request")                              \
  X(QV_CANNOT_ACCESS_SERVICES_FILE, 4012, "Cannot access Quorra services file")                 \
  X(QV_CONFIG_INFO_ERROR, 4013, "Invalid configuration parameter")                              \
  X(QV_CONFIG_INFO_MISSING, 4014, "Required Configuration Info Missing")                        \
  X(QV_DICTIONARY_FILE_ERROR, 4015, "Problem with Data Dictionary File")                        \
  X(QV_DOES_NOT_VALIDATE, 4016, "Message contains validation errors")                           \
  X(QV_EMPTY_VALUE, 4017, "Attribute has no value yet")                                         \
  X(QV_END_OF_DATA, 4018, "End of data")                                                        \
  X(QV_EXT_INFO_UNAVAILABLE, 4019, "Extended negotiation information unavailable")              \
  X(QV_FOUND, 4020, "Private Block Found")                                                      \
  X(QV_FUNCTION_UNAVAILABLE, 4021, "Function not available on this machine")                    \
  X(QV_INCOMPATIBLE_VR, 4022, "Tag's VR incompatible with function call")                       \
  X(QV_INCOMPATIBLE_VALUE, 4023, "Tag's value incompatible with function call")                 \
  X(QV_INVALID_APPLICATION_ID, 4024, "Application ID parameter is invalid")                     \
  X(QV_INVALID_APPLICATION_TITLE, 4025, "Application Title parameter is invalid")               \
  X(QV_INVALID_ASSOCIATION_ID, 4026, "Association ID parameter is invalid")                     \
  X(QV_INVALID_CHARS_IN_VALUE, 4027, "Invalid characters in value for this VR and/or character set") \
  X(QV_INVALID_COMMAND, 4028, "Invalid Command Parameter")                                      \
  X(QV_INVALID_DATA_TYPE, 4029, "Invalid data type parameter")                                  \
  X(QV_END_OF_LIST, 4030, "End of list has been reached")                                       \
  X(QV_INVALID_GROUP, 4031, "Private group not an odd number")                                  \
  X(QV_INVALID_HOST_NAME, 4032, "Host name parameter invalid")                                  \
  X(QV_INVALID_ITEM_ID, 4033, "Item ID parameter invalid")                                      \
  X(QV_INVALID_LENGTH_FOR_TITLE, 4034, "Application Title not 1-16 bytes long")                 \
  X(QV_INVALID_LENGTH_FOR_VR, 4035, "Invalid VR length in stream data")                         \
  X(QV_INVALID_MESSAGE_ID, 4037, "Message ID parameter invalid")                                \
  X(QV_INVALID_MESSAGE_RECEIVED, 4038, "Network partner sent an invalid message")               \
  X(QV_INVALID_PARAMETER_NAME, 4039, "Invalid enum parameter value")                            \
  X(QV_INVALID_PORT_NUMBER, 4040, "Port number parameter not positive or is not a valid listen port") \
  X(QV_INVALID_PRIVATE_CODE, 4041, "Invalid Private Group Code")                                \
  X(QV_INVALID_SERVICE_LIST_NAME, 4042, "Invalid Service List Name parameter")                  \
  X(QV_INVALID_TAG, 4043, "Tag parameter invalid")                                              \
  X(QV_INVALID_TRANSFER_SYNTAX, 4044, "Invalid transfer syntax code")                           \
  X(QV_INVALID_VALUE_FOR_VR, 4045, "Invalid value for this tag's VR")                           \
  X(QV_INVALID_VALUE_NUMBER, 4046, "Invalid value number for the attribute")                    \
  X(QV_INVALID_VR_CODE, 4047, "VR parameter is invalid")                                        \
  X(QV_LOG_EMPTY, 4048, "No messages have been logged")                                         \
  X(QV_MESSAGE_EMPTY, 4049, "The message object is empty")                                      \
  X(QV_MESSAGE_VALIDATES, 4050, "Message validates")                                            \
  X(QV_MISSING_CONFIG_PARAMETER, 4051, "Required parameter missing in tarn.ini")                \
  X(QV_MESSAGE_INFO_FILE_ERROR, 4052, "Problem with message information file")                  \
  X(QV_MUST_BE_POSITIVE, 4053, "Value is not positive")                                         \
  X(QV_NETWORK_SHUT_DOWN, 4054, "Network unexpectedly shutdown")                                \
  X(QV_NO_APPLICATIONS_REGISTERED, 4055, "No applications registered")                          \
  X(QV_NO_CALLBACK, 4056, "Attribute has no callback registered")                               \
  X(QV_NO_CONDITION_FUNCTION, 4057, "Warning: no function specified for Type 1C or Type 2C attribute") \
  X(QV_NO_FILE_SYSTEM, 4058, "No file system available to perform requested function")          \
  X(QV_NO_INFO_REGISTERED, 4059, "No negotiation information registered for the service")       \
  X(QV_NO_INI_FILE, 4061, "TARN.INI file cannot be located")                                    \
  X(QV_NO_MORE_ATTRIBUTES, 4062, "Message has no more attributes")                              \
  X(QV_NO_MORE_VALUES, 4063, "Attribute has no more values")                                    \
  X(QV_NO_PROFILE, 4064, "Could not access Quorra Profile")                                     \
  X(QV_NO_REQUEST_PENDING, 4065, "No association request to accept/reject")                     \
  X(QV_NON_SERVICE_ATTRIBUTE, 4066, "Invalid attribute for service")                            \
  X(QV_NOT_FOUND, 4067, "Private block not found")                                              \
  X(QV_NOT_ONE_OF_ENUMERATED_VALUES, 4068, "Value not an enumerated value")                     \
  X(QV_NOT_ONE_OF_DEFINED_TERMS, 4069, "Value not one of defined terms")                        \
  X(QV_NOT_VALID_ITEM_TYPE, 4070, "Sequence item not one of permitted types")                   \
  X(QV_NULL_POINTER_PARAMETER, 4071, "Null parameter")                                          \
  X(QV_NULL_VALUE, 4072, "Attribute's value is NULL")                                           \
  X(QV_PROTOCOL_ERROR, 4073, "Protocol violation: call made out of sequence")                   \
  X(QV_REQUIRED_ATTRIBUTE_MISSING, 4074, "Required attribute not in message")                   \
  X(QV_REQUIRED_DATASET_MISSING, 4075, "Missing required dataset for this message command")     \
  X(QV_REQUIRED_VALUE_MISSING, 4076, "Required attribute has no value")                         \
  X(QV_STATE_MACHINE_ERROR, 4077, "Function call invalid now")                                  \
  X(QV_SYSTEM_CALL_INTERRUPTED, 4078, "System Call was interrupted")                            \
  X(QV_SYSTEM_ERROR, 4079, "System Error")                                                      \
  X(QV_TAG_ALREADY_EXISTS, 4080, "Tag Already Exists")                                          \
  X(QV_TEMP_FILE_ERROR, 4081, "Temporary file I/O error")                                       \
  X(QV_TIMEOUT, 4082, "Timed out waiting on network partner")                                   \
  X(QV_TOO_FEW_VALUES, 4083, "Attribute must have more values")                                 \
  X(QV_TOO_MANY_BLOCKS, 4084, "No room for more private blocks")                                \
  X(QV_TOO_MANY_VALUES, 4085, "Too many values for this attribute")                             \
  X(QV_UNABLE_TO_CHECK_CONDITION, 4086, "Unable to check condition")                            \
  X(QV_UNACCEPTABLE_SERVICE, 4087, "Message service unacceptable for this association")         \
  X(QV_UNEXPECTED_END_OF_DATA, 4088, "Unexpected end of stream data")                           \
  X(QV_UNKNOWN_ITEM, 4089, "Item is not configured")                                            \
  X(QV_UNKNOWN_SERVICE, 4090, "Service is not configured")                                      \
  X(QV_VALUE_MAY_NOT_BE_NULL, 4091, "Type 1[C] value may not be NULL")                          \
  X(QV_VALUE_NOT_ALLOWED, 4092, "Invalid value for the attribute under current conditions")     \
  X(QV_VALUE_OUT_OF_RANGE, 4093, "Value is out of range")                                       \
  X(QV_VALUE_TOO_LARGE, 4094, "Stream value length too large")                                  \
  X(QV_VR_ALREADY_VALID, 4095, "Value Representation is already valid")                         \
  X(QV_LIBRARY_ALREADY_INITIALIZED, 4096, "QV_Library_Initialization has already been called")  \
  X(QV_LIBRARY_NOT_INITIALIZED, 4097, "QV_Library_Initialization not called yet")               \
  X(QV_INVALID_DIRECTORY_RECORD_OFFSET, 4098, "Directory Record Offset doesn't match a Directory Record") \
  X(QV_INVALID_FILE_ID, 4099, "File ID parameter invalid")                                      \
  X(QV_INVALID_DICOMDIR_ID, 4100, "DICOMDIR ID parameter invalid")                              \
  X(QV_INVALID_ENTITY_ID, 4101, "Entity ID parameter invalid")                                  \
  X(QV_INVALID_MRDR_ID, 4102, "MRDR ID parameter invalid")                                      \
  X(QV_UNABLE_TO_GET_ITEM_ID, 4103, "Function unable to get item ID from DICOMDIR object")       \
  X(QV_INVALID_PAD, 4104, "Invalid number for padding, must be even")                           \
  X(QV_ENTITY_ALREADY_EXISTS, 4105, "Lower level directory entity already exists")              \
  X(QV_INVALID_LOWER_DIR_RECORD, 4106, "Invalid lower-level directory record type")             \
  X(QV_INVALID_DIR_RECORD_TYPE, 4107, "Invalid directory record type")                          \
  X(QV_UNKNOWN_HOST_CONNECTED, 4108, "Unknown host attempted to connect")                       \
  X(QV_INACTIVITY_TIMEOUT, 4109, "Timed out waiting on network partner in middle of a transfer") \
  X(QV_INVALID_SOP_CLASS_UID, 4110, "SOP class UID parameter is invalid")                       \
  X(QV_INVALID_VERSION, 4111, "Invalid version of utilities used to generate configuration functions") \
  X(QV_OUT_OF_ORDER_TAG, 4112, "A tag was encoded in the stream not in ascending order")         \
  X(QV_CONNECTION_REFUSED, 4113, "Failed to connect to remote host")                            \
  X(QV_UNKNOWN_HOST_NAME, 4114, "Unable to resolve host name to ip address")                    \
  X(QV_INVALID_FILE, 4115, "Invalid DICOM file: did not contain DICM in prefix")                \
  X(QV_NEGOTIATION_ABORTED, 4116, "Connection aborted before association negotiation was completed") \
  X(QV_INVALID_SR_ID, 4117, "ID does not represent an SR object")                               \
  X(QV_UNABLE_TO_GET_SR_ID, 4118, "Unable to retrieve ID of SR object")                         \
  X(QV_DUPLICATE_NAME, 4119, "Duplicate Name")                                                  \
  X(QV_DUPLICATE_SYNTAX, 4120, NULL)                                                            \
  X(QV_EMPTY_LIST, 4121, "Empty List Supplied")                                                 \
  X(QV_MISSING_NAME, 4122, "Missing Name")                                                      \
  X(QV_INVALID_SERVICE_NAME, 4123, "Invalid Service Name Specified")                            \
  X(QV_SERVICE_IN_USE, 4124, "Service Name in use")                                             \
  X(QV_INVALID_SYNTAX_NAME, 4125, "Invalid Syntax Name Specified")                              \
  X(QV_SYNTAX_IN_USE, 4126, "Syntax Name in use")                                               \
  X(QV_NO_CONTEXT, 4127, NULL)                                                                  \
  X(QV_OFFSET_TABLE_TOO_SHORT, 4128, NULL)                                                      \
  X(QV_MISSING_DELIMITER, 4129, "Expected Delimiter is missing")                                \
  X(QV_COMPRESSION_FAILURE, 4130, "There was a problem with the compressor/decompressor")       \
  X(QV_END_OF_FRAME, 4131, "Found End of Frame")                                                \
  X(QV_MUST_CONTINUE_BEFORE_READING, 4132, "Message must be read to the end before issueing a new read") \
  X(QV_COMPRESSOR_REQUIRED, 4133, "A compression function must be specified for the destination message.") \
  X(QV_DECOMPRESSOR_REQUIRED, 4134, "A decompression function must be specified for the source message.") \
  X(QV_DATA_AVAILABLE, 4135, "Decompressed data is available.")                                 \
  X(QV_ZLIB_ERROR, 4136, "There was a problem using ZLIB.  Check log file")                     \
  X(QV_NOT_META_SOP, 4137, "The presentation context of the most recent message does not belong to a Meta SOP") \
  X(QV_INVALID_ENCAPSULATED_SET, 4138, "Trying to set encapsulated pixel data (7FE0,0010) to a non-encapsulated message") \
  X(QV_OPERATIONS_LIMIT_EXCEEDED, 4140, "The maximum number of operations invoked or performed that was negotiated would be exceeded with this message.") \
  X(QV_INVALID_DIRECTORY_ID, 4141, NULL)                                                        \
  X(QV_INVALID_VR_IN_STREAM, 4143, "Invalid VR detected in stream.")                            \
  X(QV_NOT_SUPPORTED, 4144, "Requested function is not supported")
/* clang-format on */

#endif /* QV3STATUS_H */
