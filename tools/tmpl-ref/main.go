// tmpl-ref renders the template on standard input as ostra's template engine must: Go's
// text/template named "ostra", the sprig function library and the four look-up functions,
// with {config, secrets} read from the two YAML files named on the command line.
//
//	tmpl-ref CONFIG.yaml SECRETS.yaml < template       print the output; exit 1 on a template error
//	tmpl-ref -n N CONFIG.yaml SECRETS.yaml < template  execute N times, print ns per execution on stderr
//
// It makes expected outputs for the tests and peer figures for the benchmarks; the build and
// the tests never run it.
package main

import (
	"bytes"
	"fmt"
	"io"
	"os"
	"strconv"
	"strings"
	"text/template"
	"time"

	"github.com/Masterminds/sprig"

	"plainyaml"
)

func loadDocument(path, what string) (map[string]interface{}, error) {
	src, err := os.ReadFile(path)
	if err != nil {
		return nil, fmt.Errorf("file not found: %s", path)
	}
	v, err := plainyaml.Decode(src)
	if err != nil {
		return nil, fmt.Errorf("parsing YAML: %w", err)
	}
	if v == nil {
		return map[string]interface{}{}, nil
	}
	m, ok := v.(map[string]interface{})
	if !ok {
		return nil, fmt.Errorf("%s file is not a valid YAML map", what)
	}
	return m, nil
}

// lookup follows a dot path through maps; anything missing is nil.
func lookup(doc interface{}, path string) interface{} {
	if path == "" {
		return doc
	}
	cur := doc
	for _, key := range strings.Split(path, ".") {
		var next interface{}
		var ok bool
		switch m := cur.(type) {
		case map[string]interface{}:
			next, ok = m[key]
		case map[interface{}]interface{}:
			next, ok = m[key]
		}
		if !ok {
			return nil
		}
		cur = next
	}
	return cur
}

func exit(code int, format string, args ...interface{}) {
	fmt.Fprintf(os.Stderr, format+"\n", args...)
	os.Exit(code)
}

func main() {
	args := os.Args[1:]
	runs := 0
	if len(args) > 1 && args[0] == "-n" {
		runs, _ = strconv.Atoi(args[1])
		args = args[2:]
	}
	if len(args) != 2 {
		exit(2, "usage: tmpl-ref [-n N] CONFIG.yaml SECRETS.yaml < template")
	}
	config, err := loadDocument(args[0], "config")
	if err != nil {
		exit(2, "loading config: %v", err)
	}
	secrets, err := loadDocument(args[1], "secrets")
	if err != nil {
		exit(2, "loading secrets: %v", err)
	}
	src, _ := io.ReadAll(os.Stdin)

	funcs := sprig.TxtFuncMap()
	funcs["config"] = func(p string) interface{} { return lookup(config, p) }
	funcs["secret"] = func(p string) interface{} { return lookup(secrets, p) }
	funcs["getConfig"] = funcs["config"]
	funcs["getSecret"] = funcs["secret"]
	t, err := template.New("ostra").Funcs(funcs).Parse(string(src))
	if err != nil {
		exit(1, "parsing template: %v", err)
	}
	data := map[string]interface{}{"config": config, "secrets": secrets}

	var out bytes.Buffer
	if runs == 0 {
		if err := t.Execute(&out, data); err != nil {
			exit(1, "executing template: %v", err)
		}
		os.Stdout.Write(out.Bytes())
		return
	}
	start := time.Now()
	for i := 0; i < runs; i++ {
		out.Reset()
		if err := t.Execute(&out, data); err != nil {
			exit(1, "executing template: %v", err)
		}
	}
	elapsed := time.Since(start)
	fmt.Fprintf(os.Stderr, "%d executions, %.0f ns/exec, %d bytes/exec\n",
		runs, float64(elapsed.Nanoseconds())/float64(runs), out.Len())
}
