module ferolan/bench/h2gitea

go 1.19
