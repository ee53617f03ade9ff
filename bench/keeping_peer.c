/* net_bench's peer for many GETs: what a careful C program on libcurl's multi interface
 * does when it needs the bodies, as our client does. One thread drives the transfers, at most
 * AT_ONCE at a time, each body kept whole in a buffer sized from its Content-Length; every
 * finished body is handed to a second thread, which checks and frees it. It reads the sockets
 * in pieces as large as ours and keeps freed bodies' memory in the heap as ours does, so
 * that the two differ in the client alone.
 *
 *   keeping_peer URL N AT_ONCE     exit status 0 when all N bodies arrived whole
 */

#include <curl/curl.h>
#include <malloc.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

struct body {
    CURL* easy;
    char* data;
    size_t size;
    size_t capacity;
    long long expected; /* Content-Length, -1 when none came */
    struct body* next;
};

static pthread_mutex_t handed_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t handed_cond = PTHREAD_COND_INITIALIZER;
static struct body* handed_first;
static struct body* handed_last;
static int handed_end;

static size_t on_data(char* data, size_t size, size_t n, void* p) {
    struct body* b = p;
    size_t len = size * n;
    if (!b->data) {
        curl_off_t length = -1;
        curl_easy_getinfo(b->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        b->expected = length;
        b->capacity = length > 0 ? (size_t)length : 16384;
        b->data = malloc(b->capacity);
        if (!b->data) return 0;
    }
    if (b->size + len > b->capacity) {
        size_t capacity = 2 * (b->size + len);
        char* grown = realloc(b->data, capacity);
        if (!grown) return 0;
        b->data = grown;
        b->capacity = capacity;
    }
    memcpy(b->data + b->size, data, len);
    b->size += len;
    return len;
}

static void hand_over(struct body* b) {
    pthread_mutex_lock(&handed_lock);
    if (handed_last) handed_last->next = b;
    else handed_first = b;
    handed_last = b;
    pthread_cond_signal(&handed_cond);
    pthread_mutex_unlock(&handed_lock);
}

/* The second thread: counts the bodies that came whole. */
static void* take_bodies(void* whole) {
    long* count = whole;
    pthread_mutex_lock(&handed_lock);
    for (;;) {
        while (!handed_first && !handed_end) pthread_cond_wait(&handed_cond, &handed_lock);
        if (!handed_first) break;
        struct body* b = handed_first;
        handed_first = b->next;
        if (!handed_first) handed_last = NULL;
        pthread_mutex_unlock(&handed_lock);
        if (b->data && b->expected >= 0 && (size_t)b->expected == b->size) ++*count;
        free(b->data);
        free(b);
        pthread_mutex_lock(&handed_lock);
    }
    pthread_mutex_unlock(&handed_lock);
    return NULL;
}

static struct body* fresh_body(CURL* easy) {
    struct body* b = calloc(1, sizeof *b);
    if (!b) return NULL;
    b->easy = easy;
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, b);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, b);
    return b;
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: keeping_peer URL N AT_ONCE\n");
        return 2;
    }
    const char* url = argv[1];
    const long n = atol(argv[2]);
    const long at_once = atol(argv[3]);
    if (n < 1 || at_once < 1) return 2;
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 16 * 1024 * 1024);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURLM* multi = curl_multi_init();
    long whole = 0;
    pthread_t taker;
    if (!multi || pthread_create(&taker, NULL, take_bodies, &whole) != 0) return 1;

    long started = 0, failed = 0;
    for (; started < n && started < at_once; ++started) {
        CURL* easy = curl_easy_init();
        if (!easy) return 1;
        curl_easy_setopt(easy, CURLOPT_URL, url);
        curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, (long)CURL_HTTP_VERSION_1_1);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 128L * 1024);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_data);
        if (!fresh_body(easy)) return 1;
        curl_multi_add_handle(multi, easy);
    }
    for (int running = 1; running;) {
        curl_multi_perform(multi, &running);
        int left;
        CURLMsg* msg;
        while ((msg = curl_multi_info_read(multi, &left))) {
            if (msg->msg != CURLMSG_DONE) continue;
            CURL* easy = msg->easy_handle;
            struct body* b = NULL;
            curl_easy_getinfo(easy, CURLINFO_PRIVATE, (char**)&b);
            if (msg->data.result != CURLE_OK) ++failed;
            curl_multi_remove_handle(multi, easy);
            hand_over(b);
            if (started < n) {
                ++started;
                if (!fresh_body(easy)) return 1;
                curl_multi_add_handle(multi, easy);
                running = 1;
            } else {
                curl_easy_cleanup(easy);
            }
        }
        if (running) curl_multi_poll(multi, NULL, 0, 1000, NULL);
    }
    pthread_mutex_lock(&handed_lock);
    handed_end = 1;
    pthread_cond_signal(&handed_cond);
    pthread_mutex_unlock(&handed_lock);
    pthread_join(taker, NULL);
    curl_multi_cleanup(multi);
    curl_global_cleanup();
    return failed == 0 && whole == n ? 0 : 1;
}
