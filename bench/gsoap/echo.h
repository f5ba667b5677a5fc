// The gSOAP comparator's service, read by soapcpp2 at build time: an
// RPC/encoded echo of a string and of an array of structs (an int, a double
// and a string), as the channel's benchmark calls carry them.
// soapcpp2 reads the //gsoap directives as written: the layout leaves them.
// clang-format off
//gsoap ns service name: echo
//gsoap ns service style: rpc
//gsoap ns service encoding: encoded
//gsoap ns service namespace: urn:mhvx-bench
//gsoap ns schema namespace: urn:mhvx-bench
struct ns__Item {
    int value;
    double weight;
    char* name;
};
struct ArrayOfItem {
    struct ns__Item* __ptr;
    int __size;
};
struct ns__echoItemsResponse {
    struct ArrayOfItem items;
};
int ns__echoString(char* text, char** text_);
int ns__echoItems(struct ArrayOfItem items, struct ns__echoItemsResponse* out);
// clang-format on
