/* gSOAP's C serializer (soapcpp2 -c, libgsoap) writing the echo's request
 * of `n` structs into a string and reading it back, in a process of its own:
 * the C and C++ runtimes of gSOAP export the same names, so they cannot
 * share one program. Each iteration times the write and the read apart (the
 * read includes freeing what both made); prints "WRITE", "READ" and "BOTH"
 * lines of p50 and p99 in microseconds, "FAULTS" (minor page faults per
 * write and per read), "BYTES" (the request's size) and "ITERATIONS".
 *
 * Usage: gsoap_c_serial [n [seconds]]  (defaults 1000 and 0.5) */

#include "echo.nsmap"
#include "soapH.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

static double now_us(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e6 + (double)t.tv_nsec / 1e3;
}

static long minor_faults(void) {
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

/* The request as the generated client sends it, into *text. */
static int write_request(struct soap* soap, struct ArrayOfItem* items, const char** text) {
    struct ns__echoItems request;
    request.items = *items;
    soap_begin(soap);
    soap_set_version(soap, 1);
    soap->encodingStyle = "";
    soap_serializeheader(soap);
    soap_serialize_ns__echoItems(soap, &request);
    soap->os = text;
    if (soap_begin_send(soap) || soap_envelope_begin_out(soap) || soap_putheader(soap) ||
        soap_body_begin_out(soap) || soap_put_ns__echoItems(soap, &request, "ns:echoItems", "") ||
        soap_body_end_out(soap) || soap_envelope_end_out(soap) || soap_end_send(soap)) {
        soap->os = NULL;
        return 0;
    }
    soap->os = NULL;
    return *text != NULL;
}

/* The request read back as the generated server reads it; true when all
 * `n` items came back. */
static int read_request(struct soap* soap, const char* text, int n) {
    struct ns__echoItems request;
    int ok;
    soap_default_ns__echoItems(soap, &request);
    soap->is = text;
    ok = !soap_begin_recv(soap) && !soap_envelope_begin_in(soap) && !soap_recv_header(soap) &&
         !soap_body_begin_in(soap) &&
         soap_get_ns__echoItems(soap, &request, "ns:echoItems", NULL) != NULL &&
         !soap_body_end_in(soap) && !soap_envelope_end_in(soap) && !soap_end_recv(soap) &&
         request.items.__size == n && request.items.__ptr != NULL &&
         request.items.__ptr[n - 1].value == n - 1;
    soap->is = NULL;
    return ok;
}

static int by_value(const void* a, const void* b) {
    const double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

static void print_times(const char* label, double* us, int count) {
    qsort(us, (size_t)count, sizeof *us, by_value);
    int at99 = (int)(0.99 * count);
    if (at99 >= count)
        at99 = count - 1;
    printf("%s %.2f %.2f\n", label, us[count / 2], us[at99]);
}

int main(int argc, char** argv) {
    const int n = argc > 1 ? atoi(argv[1]) : 1000;
    const double seconds = argc > 2 ? atof(argv[2]) : 0.5;
    enum { kWarm = 5, kMinIterations = 20, kMaxIterations = 100000 };
    if (n <= 0)
        return 2;
    struct ns__Item* items = calloc((size_t)n, sizeof *items);
    char* names = malloc((size_t)n * 16);
    double* write_us = malloc(kMaxIterations * sizeof(double));
    double* read_us = malloc(kMaxIterations * sizeof(double));
    double* both_us = malloc(kMaxIterations * sizeof(double));
    if (!items || !names || !write_us || !read_us || !both_us)
        return 1;
    for (int i = 0; i < n; ++i) {
        snprintf(names + (size_t)i * 16, 16, "item%d", i);
        items[i].value = i;
        items[i].weight = i * 0.5;
        items[i].name = names + (size_t)i * 16;
    }
    struct ArrayOfItem array;
    array.__ptr = items;
    array.__size = n;

    struct soap* soap = soap_new();
    size_t bytes = 0;
    long write_faults = 0, read_faults = 0;
    int count = 0;
    const double start = now_us();
    for (int i = 0; i < kWarm + kMaxIterations; ++i) {
        const char* text = NULL;
        const long f0 = minor_faults();
        const double t0 = now_us();
        if (!write_request(soap, &array, &text))
            return 1;
        const double t1 = now_us();
        const long f1 = minor_faults();
        bytes = strlen(text);
        const double t2 = now_us();
        const int ok = read_request(soap, text, n);
        soap_end(soap);
        const double t3 = now_us();
        const long f2 = minor_faults();
        if (!ok)
            return 1;
        if (i < kWarm)
            continue;
        write_us[count] = t1 - t0;
        read_us[count] = t3 - t2;
        both_us[count] = (t1 - t0) + (t3 - t2);
        write_faults += f1 - f0;
        read_faults += f2 - f1;
        ++count;
        if (count >= kMinIterations && now_us() - start >= seconds * 1e6)
            break;
    }
    soap_free(soap);
    print_times("WRITE", write_us, count);
    print_times("READ", read_us, count);
    print_times("BOTH", both_us, count);
    printf("FAULTS %.2f %.2f\n", (double)write_faults / count, (double)read_faults / count);
    printf("BYTES %zu\n", bytes);
    printf("ITERATIONS %d\n", count);
    free(items);
    free(names);
    free(write_us);
    free(read_us);
    free(both_us);
    return 0;
}
