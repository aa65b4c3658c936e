// The link's methods, named once: each method's name, its number (the dispatch id by which the
// PC calls a link control, and the method number a frame carries) and its arguments. The wire's
// method numbers and their names for traces, the link's dispatch ids, the PC's forwarders and
// the tables of both ends (the controls' and the camera's) are all made from, or checked
// against, this one list.
#pragma once

// X(name, number, parameters, arguments), in the order of the numbers. The parameters are those
// of the PC's forwarders (CCamComp, CameraLink), spelled with the link's records of
// fwloader/link/link_control.h; they are expanded only there. The records and arrays a method
// hands back are malloc'd; ListStoredObjects' filter is always null.
#define QV_CAMLINK_METHODS(X)                                                                  \
  X(OpenLink, 11, (bool open), (open))                                                         \
  X(QueryClockFlag, 12, (bool* flag), (flag))                                                  \
  X(ReadIdentity, 13, (uint32_t* words), (words))                                              \
  X(ReadStatusRecord, 14, (uint32_t* words), (words))                                          \
  X(GetProperty, 18, (int32_t key, PropertyRecord** record), (key, record))                    \
  X(SetProperty, 19, (const PropertyRecord* record), (record))                                 \
  X(CommitProperty, 21, (const PropertyRecord* record), (record))                              \
  X(ResetProperty, 22, (int32_t key, bool value), (key, value))                                \
  X(StartCapture, 23, (int32_t mode, int32_t* value), (mode, value))                           \
  X(CaptureControl, 24, (int32_t mode, int32_t value), (mode, value))                          \
  X(ListStoredObjects, 25, (void* filter, int32_t* count, ObjectSpec** objects),               \
    (filter, count, objects))                                                                  \
  X(ReadObjectInfo, 26, (const ObjectSpec* object, uint32_t* words), (object, words))          \
  X(DeleteObject, 27, (const ObjectSpec* object), (object))                                    \
  X(ReadThumbnailData, 28,                                                                     \
    (int32_t kind, const ObjectSpec* object, int32_t* length, uint8_t** data, int32_t flags), \
    (kind, object, length, data, flags))                                                       \
  X(ListNewObjects, 30, (int32_t* count, ObjectSpec** objects), (count, objects))              \
  X(PrepareFolder, 33, (const ObjectSpec* folder), (folder))                                   \
  X(PlaceInFolder, 34, (const ObjectSpec* folder, int32_t count, const ObjectSpec* objects),   \
    (folder, count, objects))                                                                  \
  X(GetClock, 37, (ClockRecord* clock), (clock))                                               \
  X(SetClock, 38, (const ClockRecord* clock), (clock))                                         \
  X(SendClosingValue, 40, (int32_t value), (value))                                            \
  X(ListExtraObjects, 43, (int32_t* count, ObjectSpec** objects), (count, objects))            \
  X(ApplyToObject, 44, (const ObjectSpec* object, int32_t value), (object, value))             \
  X(Exchange, 46,                                                                              \
    (int32_t requestLength, const uint8_t* request, int32_t* replyLength, uint8_t* reply),     \
    (requestLength, request, replyLength, reply))
