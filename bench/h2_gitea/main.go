// SPDX-License-Identifier: MIT

// h2-gitea: the migration route of Gitea on Go's own HTTPS server (net/http, as Gitea serves),
// which answers HTTP/2 to a client that offers it in ALPN and HTTP/1.1 to one that does not.
// Each POST /api/v1/repos/migrate gets 201 and a small repository body. For
// bench/http_version.sh; prints the port it listens on.
//
//	h2-gitea CERT KEY
package main

import (
	"fmt"
	"io"
	"net"
	"net/http"
	"os"
)

func main() {
	if len(os.Args) != 3 {
		fmt.Fprintln(os.Stderr, "usage: h2-gitea CERT KEY")
		os.Exit(2)
	}
	listener, err := net.Listen("tcp", "127.0.0.1:0")
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	http.HandleFunc("/api/v1/repos/migrate", func(w http.ResponseWriter, r *http.Request) {
		io.Copy(io.Discard, r.Body)
		w.Header().Set("Content-Type", "application/json;charset=utf-8")
		w.WriteHeader(http.StatusCreated)
		io.WriteString(w, `{"id":1,"full_name":"ferolan/bench","mirror":true}`)
	})
	fmt.Println(listener.Addr().(*net.TCPAddr).Port)
	server := &http.Server{}
	if err := server.ServeTLS(listener, os.Args[1], os.Args[2]); err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
}
