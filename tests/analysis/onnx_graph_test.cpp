// Model files that would crash or stall shape inference: each is refused with
// its reason when it is read, before either engine works on it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "analysis/embeddings/loaded_models.h"
#include "analysis/inference/onnx_graph.h"
#include "analysis/inference/vit_engine.h"
#include "embedding_support.h"
#include "vit_builder.h"

namespace quorvel::analysis {
namespace {

// Rank 4 with names in place of sizes, so the model itself fixes no image size.
void typed(onnx::ValueInfoProto* value, const std::string& name) {
  value->set_name(name);
  auto* tensor = value->mutable_type()->mutable_tensor_type();
  tensor->set_elem_type(onnx::TensorProto::FLOAT);
  for (const char* d : {"n", "c", "h", "w"}) tensor->mutable_shape()->add_dim()->set_dim_param(d);
}

// Nodes are stored in the order of the calls, and ONNX wants a node after those whose outputs it
// reads, so that order is part of a case. The graph owns the returned node; callers use the
// pointer to set a domain or attributes.
onnx::NodeProto* add(onnx::GraphProto& graph, const std::string& op, const std::vector<std::string>& inputs,
                     const std::string& output) {
  auto* node = graph.add_node();
  node->set_op_type(op);
  for (const auto& input : inputs) node->add_input(input);
  node->add_output(output);
  return node;
}

// A single element, which broadcasts against x in Add and Mul.
void weight(onnx::GraphProto& graph, const std::string& name) {
  auto* tensor = graph.add_initializer();
  tensor->set_name(name);
  tensor->set_data_type(onnx::TensorProto::FLOAT);
  tensor->add_dims(1);
  tensor->add_float_data(0.5f);
}

// A model with input x, output y and the weight w, whose nodes `build` writes.
std::string model(const std::function<void(onnx::ModelProto&, onnx::GraphProto&)>& build) {
  onnx::ModelProto m;
  m.set_ir_version(7);
  m.add_opset_import()->set_version(13);
  auto& g = *m.mutable_graph();
  g.set_name("hostile");
  typed(g.add_input(), "x");
  typed(g.add_output(), "y");
  weight(g, "w");
  // Runs last, so that a case can also take away what was set up above, as those without weights
  // or operator set do.
  build(m, g);
  // Serialising does not check the graph, which is what lets unsound models be written at all.
  return m.SerializeAsString();
}

struct Hostile {
  const char* label;
  std::string bytes;
  // A part of the error text, so it may stop before details such as the node's name.
  const char* reason;
  // Zero leaves the file at the length of its bytes.
  std::uint64_t padded_size = 0;  // a sparse file of this length
};

std::vector<Hostile> hostile_models() {
  using M = onnx::ModelProto;
  using G = onnx::GraphProto;
  std::vector<Hostile> cases = {
      {"no weights", model([](M&, G& g) {
         // The node is a Relu on x alone, because one that read w would now have a missing input
         // as well.
         g.clear_initializer();
         add(g, "Relu", {"x"}, "y");
       }),
       "the graph has no weights"},
      {"a node input that no node makes", model([](M&, G& g) { add(g, "Add", {"x", "ghost"}, "y"); }),
       "input 'ghost' of node"},
      {"a cycle", model([](M&, G& g) {
         // a needs b and b needs a, so no order of the nodes would be sound. The last node still
         // makes y and uses w, which leaves the cycle as the one defect.
         add(g, "Add", {"x", "b"}, "a");
         add(g, "Relu", {"a"}, "b");
         add(g, "Mul", {"a", "w"}, "y");
       }),
       "the graph is not sound: Nodes in a graph must be topologically sorted"},
      {"a node reading its own output", model([](M&, G& g) {
         // The shortest cycle, a single node; reordering cannot help here either.
         add(g, "Add", {"x", "y"}, "y");
       }),
       "the graph is not sound"},
      {"a value made twice", model([](M&, G& g) {
         add(g, "Relu", {"x"}, "y");
         add(g, "Mul", {"x", "w"}, "y");
       }),
       "single static assignment"},
      {"an unknown operator", model([](M&, G& g) { add(g, "Frobnicate", {"x", "w"}, "y"); }),
       "the operator Frobnicate is not known at operator set 13"},
      {"a removed experimental operator", model([](M&, G& g) { add(g, "ATen", {"x", "w"}, "y"); }),
       "the operator ATen is not known"},
      {"an operator of another domain", model([](M& m, G& g) {
         // The domain is imported properly, so the refusal is about the operator. Relu exists in
         // the default domain, and a lookup by name alone would let this node through.
         auto* opset = m.add_opset_import();
         opset->set_domain("com.example");
         opset->set_version(1);
         add(g, "Relu", {"x"}, "y")->set_domain("com.example");
       }),
       "the operator Relu of the domain com.example is not known"},
      {"a function of the model's own that calls itself", model([](M& m, G& g) {
         auto* opset = m.add_opset_import();
         opset->set_domain("local");
         opset->set_version(1);
         auto* f = m.add_functions();
         f->set_name("Again");
         f->set_domain("local");
         f->add_input("a");
         f->add_output("b");
         *f->add_opset_import() = m.opset_import(0);
         *f->add_opset_import() = *opset;
         add(*m.mutable_graph(), "Again", {"x"}, "y")->set_domain("local");
         // Written field by field because add() takes a graph and a function is not one. This
         // inner call to Again is the recursion: expanding it would never end.
         auto* inner = f->add_node();
         inner->set_op_type("Again");
         inner->set_domain("local");
         inner->add_input("a");
         inner->add_output("b");
         (void)g;
       }),
       "the model defines functions of its own"},
      {"an output that no node makes", model([](M&, G& g) {
         // Sound up to v, but the declared output y has no producer.
         add(g, "Mul", {"x", "w"}, "v");
       }),
       "the output y is made by no node"},
      {"a subgraph reading a value that no node makes", model([](M&, G& g) {
         // A constant true condition, so the If node itself is well formed and the fault lies
         // inside its branches.
         auto* cond = g.add_initializer();
         cond->set_name("c");
         cond->set_data_type(onnx::TensorProto::BOOL);
         cond->add_int32_data(1);
         auto* node = add(g, "If", {"c"}, "y");
         for (const char* branch : {"then_branch", "else_branch"}) {
           auto* attribute = node->add_attribute();
           attribute->set_name(branch);
           attribute->set_type(onnx::AttributeProto::GRAPH);
           auto* body = attribute->mutable_g();
           body->set_name(branch);
           // Subgraphs may read values of the graph around them, so x is found and ghost alone is
           // not. A check of the top-level nodes only would miss it.
           add(*body, "Add", {"x", "ghost"}, "out");
           typed(body->add_output(), "out");
         }
       }),
       "input 'ghost' of node"},
      {"an input that is no typed tensor", model([](M&, G& g) {
         // Has a name but no type. The Add below reads it, so the name resolves and the missing
         // type is what remains to refuse.
         g.add_input()->set_name("untyped");
         add(g, "Add", {"x", "untyped"}, "y");
       }),
       "the input untyped is not a typed tensor"},
      {"no operator set", model([](M& m, G& g) {
         m.clear_opset_import();
         add(g, "Relu", {"x"}, "y");
       }),
       "the model names no operator set"},
      {"300,000 nodes", model([](M&, G& g) {
         // One long chain in proper order, wrong in its length alone. With three nodes it would be
         // x to v0, v0 to v1 and v1 to y; the last one takes the name y so that the output has its
         // producer.
         std::string previous = "x";
         for (int i = 0; i < 300000; ++i) {
           const std::string value = i + 1 == 300000 ? "y" : "v" + std::to_string(i);
           add(g, "Relu", {previous}, value);
           previous = value;
         }
       }),
       "the graph has more than 20000 nodes"},
  };
  // A well-formed head on a file far larger than any model.
  cases.push_back({"a file of 300 MB", model([](M&, G& g) { add(g, "Mul", {"x", "w"}, "y"); }),
                   "the file is larger than the 256 MiB a model may have", std::uint64_t(300) << 20});
  return cases;
}

// The road of the DINOv2-small engine: read, then fold and find the transformer.
Status prepare_as_vit(const std::string& path) {
  // Errors are passed on as they come, so the test can look for the reason in them. The prepared
  // model itself is dropped.
  auto model = QV_TRY(read_onnx_model(path));
  (void)QV_TRY(VitModel::prepare(model, 224, 224));
  return {};
}

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class HostileModel : public EmbeddingTest {};

TEST_F(HostileModel, IsRefusedWithItsReasonByBothEngines) {
  for (const auto& c : hostile_models()) {
    SCOPED_TRACE(c.label);
    // Every case goes to the same path, because prepared_model is told the kind of model and not a
    // file.
    const auto path = dir.write("resources/mobilenetv3_features.onnx", c.bytes);
    if (c.padded_size) {
      // Lengthens the file with zeros: 300 << 20 is 314,572,800 bytes, above the 268,435,456 of
      // 256 MiB.
      ASSERT_EQ(::truncate(path.c_str(), off_t(c.padded_size)), 0);
    }

    const Status vit = prepare_as_vit(path);
    ASSERT_FALSE(vit.ok());
    EXPECT_NE(vit.error().find(c.reason), std::string::npos) << vit.error();

    ::testing::internal::CaptureStderr();
    // This road answers just a null pointer, so the reason has to be read from stderr, captured
    // around the call.
    EXPECT_EQ(prepared_model(EmbeddingModel::MobileNetV3, 224, 224), nullptr);
    // Ends the capture, which must happen before the next round starts one: GoogleTest allows one
    // stderr capture at a time.
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(c.reason), std::string::npos) << log;
    // Lets go of what is held for this model, so the next case is judged by its own file.
    release_loaded_models(EmbeddingModel::MobileNetV3);
  }
}

// The real models' kinds of graph pass the checks.
TEST_F(HostileModel, WellFormedModelsPass) {
  // The counterpart to the refusals: a reader that turned down everything could not pass here.
  // Both models are parsed from memory, with no file involved.
  EXPECT_TRUE(parse_onnx_model(testing::onnx::pooled_projection(test_weights(576), 576)).ok());
  EXPECT_TRUE(parse_onnx_model(testing::vit::tiny_vit_model()).ok());
}

}  // namespace
}  // namespace quorvel::analysis
