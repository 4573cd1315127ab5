#include "xpath/ast.h"

#include <utility>

namespace larkspin::xpath {

ExprPtr make_node() { return std::make_shared<XPathPredExpr>(); }

ExprPtr make_binary(BinaryOp op, ExprPtr left, ExprPtr right) {
    ExprPtr node = make_node();
    node->kind = ExprKind::BinaryOperation;
    node->op = op;
    node->operands.reserve(2);
    node->operands.push_back(std::move(left));
    node->operands.push_back(std::move(right));
    return node;
}

ExprPtr make_path_text(std::string text) {
    ExprPtr node = make_node();
    node->kind = ExprKind::PathText;
    node->path_text = std::move(text);
    return node;
}

}  // namespace larkspin::xpath
