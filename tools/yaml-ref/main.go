// yaml-ref shows what the YAML library the store must match does with a document read from
// standard input:
//
//	yaml-ref fmt    decode to plain values and encode again (the writer's layout)
//	yaml-ref types  every decoded value with its Go type (the reader's typing)
//
// It makes expected outputs for the tests; the build and the tests never run it.
package main

import (
	"fmt"
	"io"
	"os"
	"sort"

	"gopkg.in/yaml.v3"

	"plainyaml"
)

func printTyped(v interface{}, indent string) {
	switch x := v.(type) {
	case map[string]interface{}:
		fmt.Println("map[string]interface {}")
		keys := make([]string, 0, len(x))
		for k := range x {
			keys = append(keys, k)
		}
		sort.Strings(keys)
		for _, k := range keys {
			fmt.Printf("%s  %q: ", indent, k)
			printTyped(x[k], indent+"  ")
		}
	case map[interface{}]interface{}:
		// Go's map order: random, so fixtures of such maps carry no types file.
		fmt.Println("map[interface {}]interface {}")
		for k, e := range x {
			fmt.Printf("%s  %#v: ", indent, k)
			printTyped(e, indent+"  ")
		}
	case []interface{}:
		fmt.Println("[]interface {}")
		for i, e := range x {
			fmt.Printf("%s  [%d]: ", indent, i)
			printTyped(e, indent+"  ")
		}
	default:
		fmt.Printf("%T %#v\n", v, v)
	}
}

func fail(err error) {
	fmt.Fprintln(os.Stderr, err)
	os.Exit(1)
}

func main() {
	if len(os.Args) != 2 || (os.Args[1] != "fmt" && os.Args[1] != "types") {
		fmt.Fprintln(os.Stderr, "usage: yaml-ref fmt|types < doc.yaml")
		os.Exit(2)
	}
	src, err := io.ReadAll(os.Stdin)
	if err != nil {
		fail(err)
	}
	v, err := plainyaml.Decode(src)
	if err != nil {
		fail(err)
	}
	if os.Args[1] == "types" {
		printTyped(v, "")
		return
	}
	out, err := yaml.Marshal(v)
	if err != nil {
		fail(err)
	}
	os.Stdout.Write(out)
}
