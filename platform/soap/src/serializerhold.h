#pragma once
// The process's serializer, held for one call and freed at its end.

#include "cipsoap/soap.h"

struct SerializerHold {
    cipXMLSoapSerializer* s = cipXMLSoapSerializer::getInstance();
    ~SerializerHold() { s->free(); }
};
