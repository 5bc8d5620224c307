// Router, groups, chains and the unknown-path answer, through Engine::Serve
// without a network.
#include <stdexcept>

#include "web/engine.hpp"
#include "web/recovery.hpp"

namespace {

// Runs one request through `engine` and hands back its context, so that a test can check status,
// body, headers and stored values afterwards. The context is given the engine's address, so keep
// the engine alive for as long as the result is in use.
std::unique_ptr<web::Context> Serve(const web::Engine& engine, std::string method, std::string target,
                                    std::vector<std::pair<std::string, std::string>> headers = {}) {
  web::Request r;
  r.method = std::move(method);
  r.target = std::move(target);
  for (auto& [k, v] : headers) r.headers.Add(k, v);
  // The address test at the end relies on this value: it is what `RemoteIP()` gives there,
  // whatever the headers say.
  r.peer_address = "10.0.0.9";
  auto c = std::make_unique<web::Context>(&engine, std::move(r));
  engine.Serve(*c);
  return c;
}

// Builds a handler that answers with its own name, a bar and each captured parameter as
// `key=value;`. One comparison of the body then proves both which route won and what it captured:
// `/api/v2/projects/12` gives `/api/v2/projects/:id|id=12;`.
web::Step Named(const std::string& name) {
  return web::Step(name, [name](web::Context& c) {
    std::string params;
    for (const auto& [k, v] : c.Params()) params += k + "=" + v + ";";
    c.String(200, name + "|" + params);
  });
}

class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    web::SetMode(web::Mode::Release);
    // The order of registration matters, because the route listing is checked by index. These
    // eleven GET patterns take places 0 to 10, which puts the POST route at 11 and the PATCH route
    // at 12.
    for (const char* p : {"/api/v2/projects", "/api/v2/projects/:id", "/api/v2/projects/key/exist/:key",
                          "/api/v2/projects/:id/members", "/api/v2/setting/*module", "/api/v2/a/:x/b",
                          "/api/v2/a/c/d", "/", "/api/v2/users/", "/m/:a/:b/:c/:d/:e/:f/:g",
                          "/m/:a/:b/:c/k/:e/:f/z"}) {
      engine.GET(p, Named(p));
    }
    engine.POST("/api/v2/projects", Named("POST projects"));
    engine.PATCH("/api/v2/projects/:id", Named("PATCH project"));
  }
  // GoogleTest builds a new fixture for each test, so routes that one test tries to add cannot
  // reach another.
  web::Engine engine;
};

TEST_F(RouterTest, MatchesRoutesAndParameters) {
  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* body;
  };
  // The body tells which branch matched. For `/m/1/2/3/k/5/6/7` the literal `k` branch fits until
  // its last segment, where `z` is wanted and `7` is found; the router then goes back and takes
  // `k` as `:d`. In `/api/v2/project%73/7` the escape `%73` is an `s`, so the projects route
  // answers.
  const Case cases[] = {
      {"GET", "/api/v2/projects", 200, "/api/v2/projects|"},
      {"GET", "/api/v2/projects/12", 200, "/api/v2/projects/:id|id=12;"},
      {"GET", "/api/v2/projects/key/exist/ABC", 200, "/api/v2/projects/key/exist/:key|key=ABC;"},
      // A literal segment wins, but the parameter branch is tried when it fails deeper down.
      {"GET", "/api/v2/projects/key/members", 200, "/api/v2/projects/:id/members|id=key;"},
      {"GET", "/api/v2/a/c/b", 200, "/api/v2/a/:x/b|x=c;"},
      {"GET", "/api/v2/a/c/d", 200, "/api/v2/a/c/d|"},
      {"GET", "/api/v2/setting/", 200, "/api/v2/setting/*module|module=/;"},
      {"GET", "/api/v2/setting/mail/smtp", 200, "/api/v2/setting/*module|module=/mail/smtp;"},
      // Matching works on the unescaped path.
      // More parameters than are kept inline, and a literal branch that fails
      // deep down after as many: its parameters are dropped again.
      {"GET", "/m/1/2/3/4/5/6/7", 200, "/m/:a/:b/:c/:d/:e/:f/:g|a=1;b=2;c=3;d=4;e=5;f=6;g=7;"},
      {"GET", "/m/1/2/3/k/5/6/z", 200, "/m/:a/:b/:c/k/:e/:f/z|a=1;b=2;c=3;e=5;f=6;"},
      {"GET", "/m/1/2/3/k/5/6/7", 200, "/m/:a/:b/:c/:d/:e/:f/:g|a=1;b=2;c=3;d=k;e=5;f=6;g=7;"},
      {"GET", "/api/v2/projects/a%20b", 200, "/api/v2/projects/:id|id=a b;"},
      {"GET", "/api/v2/project%73/7", 200, "/api/v2/projects/:id|id=7;"},
      {"GET", "/", 200, "/|"},
      {"POST", "/api/v2/projects", 200, "POST projects|"},
      {"PATCH", "/api/v2/projects/3", 200, "PATCH project|id=3;"},
      // A known path with another method is an unknown path (no 405); so is OPTIONS.
      {"DELETE", "/api/v2/projects/3", 404, "404 page not found"},
      {"OPTIONS", "/api/v2/projects", 404, "404 page not found"},
      {"GET", "/api/v2/nothing", 404, "404 page not found"},
      {"GET", "/api/v2/projects/1/2/3", 404, "404 page not found"},
  };
  for (const auto& k : cases) {
    auto c = Serve(engine, k.method, k.target);
    EXPECT_EQ(c->Status(), k.status) << k.method << " " << k.target;
    EXPECT_EQ(c->Resp().body, k.body) << k.method << " " << k.target;
  }
  // The matched pattern, and none for an unknown path.
  EXPECT_EQ(Serve(engine, "GET", "/api/v2/projects/12?x=1")->FullPath(), "/api/v2/projects/:id");
  // The empty pattern is how a step can tell an unknown path from a matched route.
  EXPECT_EQ(Serve(engine, "GET", "/api/v2/nothing")->FullPath(), "");
}

// The redirect works both ways: a surplus slash is dropped and a lacking one is added, depending
// on which form is registered. A catch-all counts as the form with the slash, so `/api/v2/setting`
// is sent to `/api/v2/setting/`.
TEST_F(RouterTest, RedirectsTrailingSlash) {
  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* location;
  };
  // GET gets 301, while POST and PATCH get 307, which obliges the client to repeat the same method
  // and body; after a 301 a client may turn a POST into a GET. The query must survive the
  // redirect, as `?page=2` does.
  const Case cases[] = {
      {"GET", "/api/v2/projects/", 301, "/api/v2/projects"},
      {"GET", "/api/v2/projects/?page=2", 301, "/api/v2/projects?page=2"},
      {"POST", "/api/v2/projects/", 307, "/api/v2/projects"},
      {"GET", "/api/v2/users", 301, "/api/v2/users/"},
      {"GET", "/api/v2/setting", 301, "/api/v2/setting/"},
      {"PATCH", "/api/v2/projects/5/", 307, "/api/v2/projects/5"},
  };
  for (const auto& k : cases) {
    auto c = Serve(engine, k.method, k.target);
    EXPECT_EQ(c->Status(), k.status) << k.target;
    EXPECT_EQ(c->Resp().headers.Get("Location"), k.location) << k.target;
  }
  // A method without the route gets no redirect.
  EXPECT_EQ(Serve(engine, "DELETE", "/api/v2/projects/")->Status(), 404);
}

TEST_F(RouterTest, RefusesConflictsAndListsRoutes) {
  // Refused because `:id` already stands at this position, and one position cannot have two
  // parameter names. The next two fail for a repeated method and path, and for a catch-all that is
  // not the last segment.
  EXPECT_THROW(engine.GET("/api/v2/projects/:name", Named("x")), std::logic_error);
  EXPECT_THROW(engine.GET("/api/v2/projects", Named("again")), std::logic_error);
  EXPECT_THROW(engine.GET("/api/v2/*rest/more", Named("x")), std::logic_error);
  auto routes = engine.Routes();
  // Eleven GET routes, one POST and one PATCH. The count also shows that the three refused
  // registrations above left nothing in the listing.
  ASSERT_EQ(routes.size(), 13u);
  EXPECT_EQ(routes[1].method, "GET");
  EXPECT_EQ(routes[1].path, "/api/v2/projects/:id");
  EXPECT_EQ(routes[1].handler, "/api/v2/projects/:id");
  EXPECT_EQ(routes[11].method, "POST");
}

TEST(PathsTest, JoinsWithOneSlash) {
  EXPECT_EQ(web::JoinPaths("/api/v2", "projects"), "/api/v2/projects");
  // The result starts with a slash even when the first part does not, which is why a group may be
  // opened as `api/v2`.
  EXPECT_EQ(web::JoinPaths("api/v2", "/projects"), "/api/v2/projects");
  EXPECT_EQ(web::JoinPaths("/api/v2/", "/ai/rag/ask"), "/api/v2/ai/rag/ask");
  EXPECT_EQ(web::JoinPaths("/", ""), "/");
  // An empty second part adds no slash, so a route registered with an empty path answers at its
  // group's own path.
  EXPECT_EQ(web::JoinPaths("/api/v2", ""), "/api/v2");
}

// Steps that note their names in the context value "trace".
constexpr web::ContextKey<std::string> kTrace{"trace"};

// Builds a middleware step that adds `name>` on the way in and `<name` on the way out. Nested
// steps therefore read like brackets: `a` around `b` around handler `h` gives `a>b>h<b<a`. With
// `abort` set it answers 401 and does not go on.
web::Step Tracer(const std::string& name, bool abort = false) {
  return web::Step(name, [name, abort](web::Context& c) {
    const std::string* t = c.Get(kTrace);
    c.Set(kTrace, (t ? *t : std::string()) + name + ">");
    // Returning here skips both `Next()` and the closing mark, so the trace of a refused request
    // ends in `name>`.
    if (abort) {
      c.AbortWithStatus(401);
      return;
    }
    // Runs the rest of the chain before returning, so what follows sees the trace that the later
    // steps left.
    c.Next();
    // `Get` needs no null check here, since this step stored the value before calling `Next()`.
    c.Set(kTrace, *c.Get(kTrace) + "<" + name);
  });
}

// Builds the end of a chain: it adds its bare name, without a bracket, and answers 200.
web::Step Final(const std::string& name) {
  return web::Step(name, [name](web::Context& c) {
    const std::string* t = c.Get(kTrace);
    c.Set(kTrace, (t ? *t : std::string()) + name);
    c.String(200, "ok");
  });
}

// Returns a copy, because callers pass the context of a temporary `Serve` result, which is gone at
// the end of the expression. A reference into the context would dangle.
std::string Trace(const web::Context& c) {
  const std::string* t = c.Get(kTrace);
  return t ? *t : "";
}

TEST(ChainTest, GlobalThenGroupThenHandlerFixedAtRegistration) {
  web::SetMode(web::Mode::Release);
  web::Engine engine;
  web::Step g1 = Tracer("g1"), jwt = Tracer("jwt"), rec = Tracer("rec"), perm = Tracer("perm");
  engine.Use(g1);
  web::RouterGroup login = engine.Group("api/v2");
  login.Use(jwt).Use(rec);
  login.GET("before", Final("h1"));
  login.Use(perm);
  // `perm` was attached between the two registrations, so `after` has it in its chain and `before`
  // does not.
  login.GET("after", Final("h2"));
  // A step already in the chain is not added twice.
  login.Use(rec).Use(perm);
  login.GET("again", Final("h3"));
  // A sub-group copies its parent's chain; steps attached to it stay there.
  web::RouterGroup sub = login.Group("");
  sub.Use(Tracer("sub"));
  sub.GET("sub", Final("h4"));
  login.GET("plain", Final("h5"));
  // A step attached to the engine later reaches only later routes.
  engine.Use(Tracer("late"));
  engine.GET("/late", Final("h6"));

  // No `perm` and no `late` here: the route keeps the chain its group had when it was registered,
  // whatever is attached later.
  EXPECT_EQ(Trace(*Serve(engine, "GET", "/api/v2/before")), "g1>jwt>rec>h1<rec<jwt<g1");
  EXPECT_EQ(Trace(*Serve(engine, "GET", "/api/v2/after")), "g1>jwt>rec>perm>h2<perm<rec<jwt<g1");
  EXPECT_EQ(Trace(*Serve(engine, "GET", "/api/v2/again")), "g1>jwt>rec>perm>h3<perm<rec<jwt<g1");
  EXPECT_EQ(Trace(*Serve(engine, "GET", "/api/v2/sub")), "g1>jwt>rec>perm>sub>h4<sub<perm<rec<jwt<g1");
  EXPECT_EQ(Trace(*Serve(engine, "GET", "/api/v2/plain")), "g1>jwt>rec>perm>h5<perm<rec<jwt<g1");
  EXPECT_EQ(Trace(*Serve(engine, "GET", "/late")), "g1>late>h6<late<g1");
  // Index 2 is `again`, the third route registered. The handler counts as a step, and the second
  // `rec` and `perm` do not.
  EXPECT_EQ(engine.Routes()[2].steps, 5u);  // g1, jwt, rec, perm, h3
}

TEST(ChainTest, AStepRunsOncePerRequestHoweverTheGroupsWereBuilt) {
  web::SetMode(web::Mode::Release);
  web::Engine engine;
  // The code that builds the groups makes its middleware afresh each time:
  // steps of one name are one step.
  engine.Use(Tracer("auth")).Use(Tracer("log"));
  web::RouterGroup api = engine.Group("/api");
  api.Use(Tracer("auth")).Use(Tracer("perm"));
  web::RouterGroup admin = api.Group("/admin");
  // Both names already came down from the parent groups, so nothing is added and the first order
  // stands: `auth`, `log`, `perm`.
  admin.Use(Tracer("perm")).Use(Tracer("log"));
  admin.GET("/x", Final("h"));
  EXPECT_EQ(Trace(*Serve(engine, "GET", "/api/admin/x")), "auth>log>perm>h<perm<log<auth");
  // Unnamed steps: copies are one step, separately made ones are two.
  static constexpr web::ContextKey<int> kRuns{"runs"};
  // `kRuns` is static so that this lambda can use it without a capture. It does not call `Next()`,
  // yet the chain goes on after it.
  auto count = [](web::Context& c) { c.Set(kRuns, c.GetOr(kRuns, 0) + 1); };
  web::Step once(count);
  web::RouterGroup plain = engine.Group("/plain");
  // The two uses of `once` count as one step and the newly made step as another, so the counter
  // ends at 2, not 3 or 1.
  plain.Use(once).Use(once).Use(web::Step(count));
  plain.GET("/y", Final("h"));
  EXPECT_EQ(Serve(engine, "GET", "/plain/y")->GetOr(kRuns, 0), 2);
  // A handler that is already a step of its chain is a mistake in the table.
  EXPECT_THROW(api.GET("/z", Tracer("perm")), std::logic_error);
}

TEST(ChainTest, RouteTableListsEveryChainByStepName) {
  web::SetMode(web::Mode::Release);
  web::Engine engine;
  engine.Use(web::Recovery()).Use(Tracer("log"));
  web::RouterGroup api = engine.Group("/api/v2");
  api.POST("/login", Final("Login"));
  web::RouterGroup signed_in = api.Group("");
  signed_in.Use(Tracer("jwt"));
  signed_in.GET("/projects", Final("ListProjects"));
  web::RouterGroup project = signed_in.Group("/projects/:id");
  project.Use(Tracer("member"));
  // The empty path registers the handler at the group's own path, `/api/v2/projects/:id`.
  project.DELETE_("", Final("DeleteProject"));
  engine.Use(web::Recovery());  // made again: still one step

  struct Row {
    std::string method, path;
    std::vector<std::string> chain;
  };
  // Rows stand in order of registration, as `Routes()` lists them, and each chain ends with the
  // handler's name.
  const std::vector<Row> want = {
      {"POST", "/api/v2/login", {"Recovery", "log", "Login"}},
      {"GET", "/api/v2/projects", {"Recovery", "log", "jwt", "ListProjects"}},
      {"DELETE", "/api/v2/projects/:id", {"Recovery", "log", "jwt", "member", "DeleteProject"}},
  };
  auto routes = engine.Routes();
  ASSERT_EQ(routes.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(routes[i].method, want[i].method) << i;
    EXPECT_EQ(routes[i].path, want[i].path) << i;
    EXPECT_EQ(routes[i].chain, want[i].chain) << i;
    EXPECT_EQ(routes[i].handler, want[i].chain.back()) << i;
    EXPECT_EQ(routes[i].steps, want[i].chain.size()) << i;
  }
  // `Recovery` and `log`: the second `Recovery` is known by its name and adds no step.
  EXPECT_EQ(engine.Steps().size(), 2u);
}

TEST(ChainTest, AbortStopsTheChainAndStepsWithoutNextContinue) {
  web::SetMode(web::Mode::Release);
  web::Engine engine;
  engine.Use(web::Step("plain", [](web::Context& c) { c.Set(kTrace, std::string("plain>")); }));
  engine.GET("/refused", Tracer("jwt", true));
  web::RouterGroup g = engine.Group("/g");
  g.Use(Tracer("jwt", true));
  g.GET("/x", Final("never"));
  engine.GET("/ok", Final("h"));

  auto refused = Serve(engine, "GET", "/g/x");
  // There is no `<jwt` and no `never`: the abort kept the handler from running, and `plain` leaves
  // only its one mark.
  EXPECT_EQ(Trace(*refused), "plain>jwt>");
  EXPECT_EQ(refused->Status(), 401);
  EXPECT_TRUE(refused->IsAborted());
  EXPECT_EQ(Trace(*Serve(engine, "GET", "/ok")), "plain>h");
}

TEST(ChainTest, UnknownPathRunsGlobalChainThenNoRouteHandler) {
  web::SetMode(web::Mode::Release);
  web::Engine engine;
  engine.Use(Tracer("cors"));
  // Answers only when the request's content type mentions json. Otherwise it writes nothing, so
  // that the fallback text can be checked as well.
  engine.NoRoute(web::Step("noroute", [](web::Context& c) {
    if (c.GetHeader("Content-Type").find("json") != std::string_view::npos) {
      c.Json(404, R"({"ret":404})");
    }
  }));
  auto json = Serve(engine, "GET", "/nope", {{"Content-Type", "application/json"}});
  EXPECT_EQ(json->Status(), 404);
  EXPECT_EQ(json->Resp().body, R"({"ret":404})");
  // The engine's own steps wrap the unknown-path handler too, so `cors` is entered and left
  // although no route matched.
  EXPECT_EQ(Trace(*json), "cors><cors");
  // The handler wrote nothing: the default text.
  auto text = Serve(engine, "GET", "/nope");
  EXPECT_EQ(text->Resp().body, "404 page not found");
}

TEST(ChainTest, RecoveryTurnsFailuresIntoAnswers) {
  web::SetMode(web::Mode::Release);
  web::Engine engine;
  std::string seen;
  // The callback writes to `seen` by reference, and each failure overwrites the last, so check it
  // before serving the next request. It answers only while the connection still works.
  engine.Use(web::Recovery([&seen](web::Context& c, std::exception_ptr e, bool broken) {
    seen = web::FailureText(e) + (broken ? " (broken)" : "");
    if (!broken) c.Json(500, R"({"ret":500,"data":"","msg":"Internal Server Error"})");
  }));
  // Writes a 200 answer before it throws. The checks below expect the 500 body alone, so the
  // partial answer must be replaced and not added to.
  engine.GET("/boom", web::Step("boom", [](web::Context& c) {
    c.Json(200, "{\"partial\":1}");
    throw std::runtime_error("database gone");
  }));
  // A `ConnectionError` reaches the callback with `broken` set, so nothing is written for it, and
  // `Written()` stays false.
  engine.GET("/pipe", web::Step("pipe", [](web::Context&) { throw web::ConnectionError("write: broken pipe"); }));

  auto boom = Serve(engine, "GET", "/boom");
  EXPECT_EQ(boom->Status(), 500);
  EXPECT_EQ(boom->Resp().body, R"({"ret":500,"data":"","msg":"Internal Server Error"})");
  EXPECT_EQ(seen, "database gone");
  auto pipe = Serve(engine, "GET", "/pipe");
  EXPECT_EQ(seen, "write: broken pipe (broken)");
  EXPECT_FALSE(pipe->Written());

  web::Engine bare;
  bare.Use(web::Recovery());
  // Throws an `int`, which is no `std::exception`, to show that recovery without a callback still
  // turns it into a plain 500.
  bare.GET("/boom", web::Step("boom", [](web::Context&) { throw 42; }));
  auto b = Serve(bare, "GET", "/boom");
  EXPECT_EQ(b->Status(), 500);
  EXPECT_EQ(b->Resp().body, "Internal Server Error");
}

TEST(ContextTest, ClientAddressFromForwardingHeadersPeerNever) {
  web::SetMode(web::Mode::Release);
  web::Engine engine;
  engine.GET("/ip", web::Step("ip", [](web::Context& c) { c.String(200, c.ClientIP() + "|" + c.RemoteIP()); }));
  // The first entry of `X-Forwarded-For` is taken, without its surrounding spaces, and it goes
  // before `X-Real-IP`. The second half of the body is the peer, which no header changes.
  EXPECT_EQ(Serve(engine, "GET", "/ip", {{"X-Forwarded-For", " 1.2.3.4 , 5.6.7.8"}, {"X-Real-IP", "9.9.9.9"}})
                ->Resp().body,
            "1.2.3.4|10.0.0.9");
  EXPECT_EQ(Serve(engine, "GET", "/ip", {{"X-Real-IP", "9.9.9.9"}})->Resp().body, "9.9.9.9|10.0.0.9");
  EXPECT_EQ(Serve(engine, "GET", "/ip")->Resp().body, "10.0.0.9|10.0.0.9");
  engine.SetTrustedProxies({"127.0.0.1"});
  EXPECT_EQ(Serve(engine, "GET", "/ip", {{"X-Forwarded-For", "1.2.3.4"}})->Resp().body, "10.0.0.9|10.0.0.9");
}

}  // namespace
