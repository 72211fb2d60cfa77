#pragma once
// Depth-first walk with jsoup's NodeVisitor shape: head on entering a node, tail on leaving it.

#include "html/document.h"

namespace tovani::html {

template <class Head, class Tail> void traverse(Node root, Head&& head, Tail&& tail) {
    Node n = root;
    int depth = 0;
    while (n) {
        head(n, depth);
        if (Node c = n.first_child()) {
            n = c;
            ++depth;
            continue;
        }
        while (true) {
            tail(n, depth);
            if (n == root)
                return;
            if (Node s = n.next_sibling()) {
                n = s;
                break;
            }
            n = n.parent();
            --depth;
        }
    }
}

} // namespace tovani::html
